// fuzz-seeds FOLDER: writes FOLDER/<target>/seed-<n> for every fuzz target, from the
// tests' fixture builders (no real files).
#include <filesystem>
#include <fstream>
#include <iostream>

#include "fuzz/seeds.hpp"
#include "report/report_json.hpp"
#include "signatures/signatures.hpp"
#include "support/deleted_fixtures.hpp"
#include "support/game_fixtures.hpp"
#include "support/report_fixtures.hpp"

namespace corvid::fuzz {
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

Seeds all_seeds() {
  Seeds seeds;
  seeds["json"] = {std::string(signatures::builtin_signatures_text()), std::string("\0{\"message\":\"Raport przyjety\"}", 30),
                   "\x01{\"error\":\"Nieprawidlowy PIN\"}", "[1,-2.5e3,\"\\u0105\\ud83d\\ude00\",true,false,null,{}]"};
  using testing::ZipEntry;
  const testing::Bytes nested = testing::zip_in_memory(
      {{"META-INF/mods.toml", testing::bytes_of("[[mods]]\nmodId=\"wurst\"\n")}, {"net/wurstclient/Hack.class", {0xCA, 0xFE}}});
  seeds["jar"] = {
      text(testing::zip_in_memory({{"fabric.mod.json", testing::bytes_of(R"({"id":"meteor-client","name":"Meteor"})")},
                                   {"meteordevelopment/meteorclient/A.class", {0xCA, 0xFE, 0xBA, 0xBE}},
                                   {"META-INF/jars/inner.jar", nested},
                                   {"quilt.mod.json", testing::bytes_of(R"({"quilt_loader":{"id":"x"}})"), false}})),
      text(testing::zip_in_memory(testing::class_entries("a/", 40)))};
  testing::PngRecipe grey{.colour_type = 4, .filter = 2};
  grey.pixels = testing::alpha_pixels(grey, 200);
  seeds["png"] = {text(testing::texture(250)), text(testing::texture(10, 4)), text(testing::make_png(grey))};
  seeds["mclog"] = {text(testing::gzip_bytes("[12:00:00] [Render thread/INFO]: Loading Meteor Client 0.5.4\n"
                                             "[12:00:01] [main/INFO]: Loading 3 mods:\n\t- wurst 7.0\n\t- fabricloader 0.14\n")),
                    "[12:00:00] [Client thread/INFO]: Setting user: Gracz\n[12:00:02] [main/INFO]: [Vape] injected\n"};
  add_prefetch_seeds(seeds);
  const std::uint64_t filetime = testing::filetime_of(1'699'000'000);
  seeds["recycle"] = {testing::recycle_index(1, filetime, "C:\\Users\\Gracz\\Desktop\\wurst-client.jar"),
                      testing::recycle_index(2, filetime, "D:\\gry\\Zażółć\\vape.exe")};
  std::vector<testing::ByteString> records;
  for (const auto& [name, reason] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"meteor-client.jar", 0x200}, {"old-name.jar", 0x1000}, {"aristois.jar", 0x2000}, {"JAVAW.EXE-1234.pf", 0x200}}) {
    testing::UsnRecordRecipe recipe{.version = static_cast<std::uint16_t>(records.size() % 2 == 0 ? 2 : 3),
                                    .file_ref = 7, .filetime = testing::filetime_of(1'699'990'000), .reason = reason,
                                    .name = name};
    records.push_back(testing::usn_record(recipe));
  }
  seeds["usn"] = {testing::usn_answer(4'096, records), records[0] + std::string(64, '\0') + records[1]};
  seeds["eventxml"] = {
      "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='Microsoft-Windows-Kernel-General'/>"
      "<EventID>1</EventID><TimeCreated SystemTime='2023-11-14T22:13:20.1234567Z'/></System><EventData>"
      "<Data Name='NewTime'>2023-11-14T22:13:20.0000000Z</Data><Data Name='OldTime'>2023-11-15T22:13:20.0000000Z</Data>"
      "</EventData></Event>",
      "<Event><System><EventID Qualifiers='16384'>104</EventID><TimeCreated SystemTime='2024-02-29T00:00:00Z'/></System>"
      "<UserData><LogFileCleared><SubjectUserName>Gracz</SubjectUserName></LogFileCleared></UserData></Event>"};
  const testing::ByteString wide = testing::utf16le("C:\\Users\\Gracz\\Downloads\\vape.jar");
  seeds["registry"] = {std::string(1, '\x01') + wide + std::string(2, '\0'), std::string("\x04\x01\0\0\0", 5),
                       std::string(1, '\x03') + std::string(8, '\0') + std::string("\x00\x80\x3e\xd5\xde\xb1\x9d\x01", 8),
                       std::string(1, '\x03') + testing::utf16le("wurst.jar") + std::string(2, '\0') +
                           std::string("\x14\x00\x32\x00\x00\x00\x00\x00\x00\x00\x00\x00\x20\x00wurst.jar\0\0\0", 25)};
  seeds["proc"] = {
      "7f0000000000-7f0000021000 r-xp 00000000 08:01 1234 /usr/lib/jvm/java-17/lib/server/libjvm.so\n"
      "7f0000021000-7f0000040000 rw-p 00000000 00:00 0 [heap]\n",
      "java -javaagent:/home/gracz/.minecraft/agent.jar=opt -Xmx2G -cp a.jar net.minecraft.client.main.Main",
      "\"C:\\Program Files\\Java\\bin\\javaw.exe\" \"-javaagent:C:\\x y\\inject.jar\" net.fabricmc.loader.impl.launch.knot.KnotClient"};
  seeds["options"] = {std::string("corvidac\0--cli\0--json\0raport.json\0--server\0https://a.example\0123456", 65),
                      std::string("corvidac\0--offline\0--no-pause\0--elevated", 39)};
  seeds["url"] = {"https://ac.corvidsmp.pl/api/ac/signatures\n/api/ac/report?pin=123456",
                  "http://a.example:8080/b/c?d\n../e/./f", "https://a.example/x\n//b.example/y", "ftp://x\nhttps://y"};
  seeds["text"] = {"Zażółć GĘŚLĄ jaźń ΣΑΣ İstanbul ẞ", testing::utf16le("Meteor Ｃlient Ωmega"), "\xC3\x28\xED\xA0\x80\xF4\x90\x80\x80"};
  seeds["memsearch"] = {std::string("\x01\x0cmeteorclient") + std::string(40, 'x') + "net/METEORclient" + std::string(10, '\0'),
                        std::string("\x02\x00killaura\x01vape.gg") + "xxkillaura..vape.gg" + std::string(70, 'k')};
  const core::ScanReport full = testing::full_report();
  core::ScanReport clean;
  clean.scanner_version = "1.0.0";
  clean.verdict = "clean";
  seeds["report"] = {report::report_json_compact(full), report::report_json_pretty(full), report::report_json_compact(clean)};
  return seeds;
}

}  // namespace
}  // namespace corvid::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uzycie: fuzz-seeds FOLDER\n";
    return 2;
  }
  for (const auto& [target, inputs] : corvid::fuzz::all_seeds()) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / target;
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      std::ofstream out(folder / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
      out.write(inputs[i].data(), static_cast<std::streamsize>(inputs[i].size()));
    }
  }
  return 0;
}
