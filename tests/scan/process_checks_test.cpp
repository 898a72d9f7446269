#include "scan/process_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvid::scan {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

signatures::Signatures database() {
  signatures::Signatures db;
  signatures::Client wurst;
  wurst.name = "Wurst Client";
  wurst.severity = core::Severity::critical;
  wurst.names = {"", "wurst-client", "wurstclient"};
  signatures::Client clicker;
  clicker.name = "Auto Clicker";
  clicker.severity = core::Severity::high;
  clicker.names = {"autoclicker"};
  db.clients = {wurst, clicker};
  db.cleaners = {"ccleaner", "jnativehook"};
  return db;
}

TEST(ExtractAgents, QuotedUnquotedJarAndEqualsCuts) {
  struct Case {
    std::string_view command_line;
    std::vector<std::string> agents;
  };
  const Case cases[] = {
      {"javaw.exe -javaagent:C:\\Tools\\myagent.jar=port=5005 -Xmx2G", {"C:\\Tools\\myagent.jar"}},
      {"java \"-javaagent:C:\\Program Files\\Agent Dir\\a.jar\" -cp x", {"C:\\Program Files\\Agent Dir\\a.jar"}},
      {"java -javaagent:\"C:\\My Tools\\b.JAR=opts\" x", {"C:\\My Tools\\b.JAR"}},
      {"java -javaagent:\"C:\\unterminated", {"C:\\unterminated"}},
      {"java -JavaAgent:agent=opt\t-javaagent:second", {"agent", "second"}},
      {"java -javaagent: -javaagent:=x -javaagent:", {}},
      {"java -javaagent:one.jar -javaagent:two.jarx", {"one.jar", "two.jar"}},
      {"java -jar minecraft.jar", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    EXPECT_EQ(extract_agents(c.command_line), c.agents);
  }
}

TEST(ExtractAgents, AbsurdlyLongCommandLine) {
  std::string command_line(4 * 1024 * 1024, 'x');
  for (int i = 0; i < 1000; ++i) command_line += " -javaagent:a" + std::to_string(i) + ".jar";
  EXPECT_EQ(extract_agents(command_line).size(), 1000u);
}

TEST(JudgeAgent, ClientNamesThenAllowedFileNames) {
  const auto db = database();
  const auto client = judge_agent(db, 77, "C:\\x\\Wurst-Client-agent.jar");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->title, "Wurst Client");
  EXPECT_EQ(client->severity, core::Severity::critical);
  EXPECT_EQ(client->detail, "Minecraft uruchomiony z -javaagent pasujacym do cheatu \"Wurst Client\".");
  EXPECT_EQ(client->path, "C:\\x\\Wurst-Client-agent.jar");
  EXPECT_EQ(client->evidence, "pid 77: -javaagent:C:\\x\\Wurst-Client-agent.jar");

  EXPECT_FALSE(judge_agent(db, 77, "C:\\libs\\authlib-injector-1.2.jar"));
  EXPECT_FALSE(judge_agent(db, 77, "/opt/idea/lib/idea_rt.jar"));
  // Only the file name is compared with the allowed agents.
  const auto unknown = judge_agent(db, 77, "C:\\authlib-injector\\MyAgent.jar");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->title, "Nieznany -javaagent w Minecrafcie");
  EXPECT_EQ(unknown->severity, core::Severity::high);
  EXPECT_EQ(unknown->category, core::Category::process);
  EXPECT_EQ(unknown->detail,
            "Minecraft (pid 77) uruchomiony z nieznanym agentem Java (myagent.jar). Agenty Java moga modyfikowac gre "
            "w locie (ghost client).");
  EXPECT_EQ(unknown->path, "C:\\authlib-injector\\MyAgent.jar");
  EXPECT_EQ(unknown->evidence, "-javaagent:C:\\authlib-injector\\MyAgent.jar");
}

TEST(JudgeProcess, ClientBeforeCleanerWithPathTextAndPid) {
  const auto db = database();
  const auto wurst = judge_process(db, "Wurst-Client.exe", 31, "wurst-client.exe ", "Wurst-Client.exe");
  ASSERT_TRUE(wurst);
  EXPECT_EQ(wurst->title, "Wurst Client");
  EXPECT_EQ(wurst->detail, "Uruchomiony proces Wurst-Client.exe pasuje do znanego narzedzia/cheatu \"Wurst Client\".");
  EXPECT_EQ(wurst->path, "Wurst-Client.exe");
  EXPECT_EQ(wurst->evidence, "pid 31");

  const auto cleaner = judge_process(db, "CCleaner64.exe", 9, "ccleaner64.exe c:\\program files\\ccleaner\\ccleaner64.exe",
                                     "C:\\Program Files\\CCleaner\\CCleaner64.exe");
  ASSERT_TRUE(cleaner);
  EXPECT_EQ(cleaner->title, "Narzedzie do czyszczenia sladow");
  EXPECT_EQ(cleaner->severity, core::Severity::medium);
  EXPECT_EQ(cleaner->detail,
            "Uruchomiony proces CCleaner64.exe wyglada na narzedzie do czyszczenia sladow / obejscia skanu (ccleaner).");
  EXPECT_EQ(cleaner->evidence, "pid 9, dopasowanie: ccleaner");
  EXPECT_FALSE(judge_process(db, "explorer.exe", 5, "explorer.exe c:\\windows\\explorer.exe", "x"));
}

TEST(JavaRecognition, NamesPathsAndTheJvmModule) {
  EXPECT_TRUE(is_java_name("javaw.exe", platform::WINDOWS_JAVA_EXECUTABLES));
  EXPECT_FALSE(is_java_name("javaw", platform::WINDOWS_JAVA_EXECUTABLES));
  EXPECT_TRUE(java_path_candidate("c:\\users\\a\\.lunarclient\\jre\\bin\\lunar.exe"));
  EXPECT_FALSE(java_path_candidate("c:\\windows\\system32\\javaclient.exe"));
  EXPECT_FALSE(java_path_candidate("c:\\program files\\windowsapps\\java\\x.exe"));
  EXPECT_FALSE(java_path_candidate("c:\\games\\notepad.exe"));
  EXPECT_FALSE(java_path_candidate(""));
  EXPECT_TRUE(has_module_named({{"JVM.DLL", "c:\\x\\jvm.dll"}}, "jvm.dll"));
  EXPECT_FALSE(has_module_named({{"jvm.dll.bak", "c:\\x"}}, "jvm.dll"));
}

TEST(JavaHome, ParentFolderOrTheParentOfBin) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"c:\\program files\\java\\jdk-21\\bin\\javaw.exe", "c:\\program files\\java\\jdk-21"},
      {"c:\\games\\lunar\\lunar.exe", "c:\\games\\lunar"},
      {"/usr/lib/jvm/java-17/bin/java", "/usr/lib/jvm/java-17"},
      {"javaw.exe", ""},
      {"bin\\javaw.exe", ""},  // "bin" without a parent
      {"", ""},
  };
  for (const auto& [path, home] : cases) EXPECT_EQ(java_home(path), home) << path;
}

TEST(MinecraftClient, ServerMarkersWinAndSomeClientMarkerIsNeeded) {
  EXPECT_TRUE(is_minecraft_client("javaw.exe -xmx4g net.minecraft.client.main.main --gamedir c:\\mc"));
  EXPECT_FALSE(is_minecraft_client("java -jar paper.jar nogui --gamedir x"));
  EXPECT_FALSE(is_minecraft_client("java -cp gradle.jar org.gradle.launcher.daemon.bootstrap.gradledaemon"));
  EXPECT_FALSE(is_minecraft_client("java -jar jenkins.war"));
}

class ModuleRules : public ::testing::Test {
 protected:
  std::vector<core::Finding> judge(const std::vector<platform::ModuleEntry>& modules) {
    std::vector<core::Finding> findings;
    judge_modules(db, process, "c:\\jdk", modules, findings);
    return findings;
  }
  std::vector<std::string> titles(const std::vector<core::Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.title);
    return out;
  }
  signatures::Signatures db = database();
  JavaProcess process{"javaw.exe", 500, "C:\\JDK\\bin\\javaw.exe"};
};

TEST_F(ModuleRules, EachModuleGoesToTheFirstRuleThatApplies) {
  const auto findings = judge({
      {"javaw.exe", "C:\\JDK\\bin\\javaw.exe"},                                      // the executable
      {"helper.dll", "C:\\Games\\wurstclient\\helper.dll"},                         // M1 by path
      {"WurstClient.dll", "C:\\Windows\\System32\\WurstClient.dll"},                // M1 by name first
      {"JNativeHook-2.dll", "C:\\Users\\a\\AppData\\Local\\Temp\\JNativeHook-2.dll"},  // M2 before temp
      {"awt.dll", "C:\\JDK\\bin\\awt.dll"},                                          // the Java home
      {"lwjgl64.dll", "C:\\Users\\a\\AppData\\Local\\Temp\\lwjgl_a\\lwjgl64.dll"},  // allowed in temp
      {"inject.dll", "C:\\Users\\a\\AppData\\Local\\Temp\\inject.dll"},             // M3
      {"kernel32.dll", "C:\\Windows\\System32\\kernel32.dll"},                      // allowed folder
      {"overlay.dll", "D:\\Stuff\\overlay.dll"},                                    // M4
  });
  EXPECT_THAT(titles(findings), ElementsAre("Wurst Client", "Wurst Client", "Podejrzana biblioteka w procesie gry",
                                            "DLL wstrzykniety z folderu tymczasowego", "Obcy DLL w procesie gry"));
  EXPECT_EQ(findings[0].detail, "W procesie gry (javaw.exe, pid 500) zaladowany jest DLL pasujacy do cheatu \"Wurst Client\".");
  EXPECT_EQ(findings[0].severity, core::Severity::critical);
  EXPECT_EQ(findings[0].category, core::Category::memory);
  EXPECT_EQ(findings[0].path, "C:\\Games\\wurstclient\\helper.dll");
  EXPECT_EQ(findings[0].evidence, "helper.dll");
  EXPECT_EQ(findings[2].detail,
            "W procesie gry zaladowany jest JNativeHook-2.dll (jnativehook) - biblioteka uzywana m.in. przez "
            "autoclickery/makra.");
  EXPECT_EQ(findings[2].evidence, std::nullopt);
  EXPECT_EQ(findings[3].detail,
            "W procesie gry (javaw.exe, pid 500) zaladowany jest inject.dll z folderu tymczasowego - typowe dla "
            "wstrzykiwanych cheatow.");
  EXPECT_EQ(findings[3].severity, core::Severity::medium);
  EXPECT_EQ(findings[4].detail,
            "W procesie gry (javaw.exe, pid 500) zaladowany jest nieznany DLL overlay.dll spoza Windows i folderu Javy.");
  EXPECT_EQ(findings[4].severity, core::Severity::low);
  EXPECT_EQ(findings[4].evidence, "overlay.dll");
}

TEST_F(ModuleRules, FifteenForeignModulesThenOneOverflowFinding) {
  std::vector<platform::ModuleEntry> modules;
  for (int i = 0; i < 20; ++i) modules.push_back({"m" + std::to_string(i) + ".dll", "D:\\m" + std::to_string(i) + ".dll"});
  const auto findings = judge(modules);
  ASSERT_EQ(findings.size(), 16u);
  EXPECT_EQ(findings[14].evidence, "m14.dll");
  EXPECT_EQ(findings[15].title, "Wiecej obcych DLL w procesie gry");
  EXPECT_EQ(findings[15].severity, core::Severity::info);
  EXPECT_EQ(findings[15].detail, "Kolejne 5 nieznanych DLL w procesie gry (pid 500).");
  EXPECT_EQ(findings[15].path, std::nullopt);
  EXPECT_EQ(findings[15].evidence, "m15.dll, m16.dll, m17.dll, m18.dll, m19.dll");
}

}  // namespace
}  // namespace corvid::scan
