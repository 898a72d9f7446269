#!/usr/bin/python3
"""Lays a player's game folders with crafted cheat jars, packs, versions and logs.

Usage: make_game_fixture.py HOME ROAMING [HARMLESS_JAR...]
HOME stands for the profile folder, ROAMING for the roaming application data. The
harmless jars are copied into the official launcher's mods folder. Prints the expected
findings and statistics as JSON.
"""
import gzip
import io
import json
import os
import shutil
import struct
import sys
import zipfile
import zlib

home, roaming = sys.argv[1], sys.argv[2]
harmless = sys.argv[3:]


def path(*parts):
    full = os.path.join(*parts)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    return full


def jar_bytes(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


def write(file_path, data):
    with open(path(file_path), "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())


def png(see_through):
    width = height = 16
    rows = b""
    for y in range(height):
        row = b"\x00"
        for x in range(width):
            alpha = 0 if y * width + x < see_through else 255
            row += bytes([x * 9 % 256, y * 9 % 256, 77, alpha])
        rows += row
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


game = os.path.join(roaming, ".minecraft")
mods = os.path.join(game, "mods")
expected = []  # title, severity, category, file name of the path


def expect(title, severity, category, name):
    expected.append([title, severity, category, name])


write(os.path.join(mods, "cool-utils.jar"),
      jar_bytes([("com/example/Main.class", b"x")] + [(f"com/example/p{i}/Thing.class", b"x") for i in range(300)]
                + [("net/wurstclient/hacks/KillAura.class", b"x")]))
expect("Wurst Client", "critical", "mod", "cool-utils.jar")
write(os.path.join(mods, ".disabled", "meteor-client-0.5.jar"), jar_bytes([("readme.txt", "x")]))
expect("Meteor Client", "medium", "mod", "meteor-client-0.5.jar")
for jar in harmless:
    shutil.copyfile(os.path.realpath(jar), path(mods, os.path.basename(jar)))

version = os.path.join(game, "versions", "1.20.1-meteorclient")
write(os.path.join(version, "1.20.1-meteorclient.jar"), jar_bytes([("net/minecraft/client/Main.class", "x")]))
write(os.path.join(version, "1.20.1-meteorclient.json"), "{}")
expect("Meteor Client", "high", "mod", "1.20.1-meteorclient")
expect("Meteor Client", "high", "mod", "1.20.1-meteorclient.jar")

packs = os.path.join(game, "resourcepacks")
write(os.path.join(packs, "Clean Caves.zip"), jar_bytes([
    ("pack.mcmeta", "{}"),
    ("assets/minecraft/textures/block/stone.png", png(250)),
    ("assets/minecraft/textures/block/deepslate.png", png(240)),
    ("assets/minecraft/textures/block/dirt.png", png(10))]))
expect("X-ray (resource pack)", "critical", "resourcepack", "Clean Caves.zip")
write(os.path.join(packs, "XRay_Ultimate.zip"), jar_bytes([("assets/minecraft/textures/block/stone.png", png(250))]))
expect("X-ray (nazwa paczki)", "high", "resourcepack", "XRay_Ultimate.zip")
write(os.path.join(packs, "Faithful 32x", "assets", "minecraft", "textures", "block", "stone.png"), png(0))

logs = os.path.join(game, "logs")
write(os.path.join(logs, "latest.log"),
      "[12:00:00] [main/INFO]: Loading 57 mods:\n"
      "\t- fabricloader 0.15.0\n"
      "\t- meteor-client 0.5.5\n"
      "[12:00:01] [Render thread/INFO]: [CHAT] <Steve> get wurstclient.net now\n"
      "[12:00:02] [Render thread/INFO]: net.wurstclient.hacks.KillauraHack enabled\r\n"
      "[12:00:03] [Render thread/INFO]: net.wurstclient.hacks.FlightHack enabled\n")
expect("Meteor Client", "high", "log", "latest.log")
expect("Wurst Client", "high", "log", "latest.log")
write(os.path.join(logs, "2024-05-01-1.log.gz"), gzip.compress(b"[09:00:00] baritone.api.Settings loaded\n"))
expect("Baritone", "medium", "log", "2024-05-01-1.log.gz")
write(os.path.join(logs, "broken.log.gz"), gzip.compress(b"net.wurstclient.hacks\n")[:-7])
write(os.path.join(game, "crash-reports", "crash-2024.TXT"), "net.ccbluex.liquidbounce crashed\n")

prism = os.path.join(roaming, "PrismLauncher", "instances", "PvP", ".minecraft")
write(os.path.join(prism, "mods", "optimizer.jar"),
      jar_bytes([(f"{chr(97 + i % 26)}{i // 26}.class", b"x") for i in range(40)]))
expect("Nieznany, zaciemniony mod", "medium", "mod", "optimizer.jar")

modrinth = os.path.join(roaming, "ModrinthApp", "profiles", "Fabulously Optimized")
write(os.path.join(modrinth, "mods", "addon.jar"),
      jar_bytes([("fabric.mod.json", json.dumps({"id": "aristois", "name": "Helper"}))]))
expect("Aristois", "critical", "mod", "addon.jar")

write(os.path.join(roaming, ".feather", "user-mods", "1.20", "liquidbounce-b73.jar"), jar_bytes([("a.txt", "x")]))
expect("LiquidBounce", "high", "mod", "liquidbounce-b73.jar")

write(os.path.join(home, "Downloads", "autoclicker-1.0.jar"), jar_bytes([("a.txt", "x")]))
expect("Auto Clicker", "low", "mod", "autoclicker-1.0.jar")
inner = jar_bytes([("baritone/api/IBaritone.class", b"x")])
write(os.path.join(home, "Desktop", "tools", "helper.jar"), jar_bytes([("META-INF/jars/lib.jar", inner)]))
expect("Baritone", "medium", "mod", "helper.jar")

jars = 2 + len(harmless) + 1 + 1 + 1 + 1 + 1 + 1
print(json.dumps({"findings": sorted(expected),
                  "stats": {"instances": 3, "jars": jars, "resourcepacks": 3, "logs": 2}}))
