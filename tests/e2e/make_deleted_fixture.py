"""Recycle Bin index files for the deleted-files runs, and the findings they must give.

Usage: make_deleted_fixture.py BIN_FOLDER NOW  (prints the expected findings as JSON)
"""
import json, os, struct, sys

bin_folder, now = sys.argv[1], int(sys.argv[2])
EPOCH = 116444736000000000


def index(version, deleted, path):
    units = path.encode("utf-16-le")
    head = struct.pack("<QQQ", version, 4096, (deleted + 11644473600) * 10000000)
    if version == 2:
        return head + struct.pack("<I", len(units) // 2 + 1) + units + b"\0\0"
    return head + units.ljust(520, b"\0")


user = os.path.join(bin_folder, "S-1-5-21-1111111111-2222222222-3333333333-1001")
os.makedirs(user, exist_ok=True)
items = [
    ("$IW7X2Q1.jar", 2, now - 7200, r"C:\Users\gracz\Downloads\wurst-client-7.jar"),
    ("$IBB3K9Z.exe", 1, now - 3 * 86400, r"C:\Users\gracz\Downloads\bleachbit_setup.exe"),
    ("$IKA1ZZZ.zip", 2, now - 600, r"C:\x\killaura.zip"),
    ("$IKA2RRR.rar", 1, now - 600, r"C:\x\killaura.rar"),
]
for name, version, deleted, path in items:
    with open(os.path.join(user, name), "wb") as f:
        f.write(index(version, deleted, path))
# The deleted content itself and the folder's own settings are not index files.
with open(os.path.join(user, "$RW7X2Q1.jar"), "wb") as f:
    f.write(index(2, now, r"C:\x\aimbot.jar"))
with open(os.path.join(bin_folder, "desktop.ini"), "w") as f:
    f.write("[.ShellClassInfo]\n")


def date(t):
    import datetime
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")


w, b, k = items[0], items[1], items[2]
expected = [
    {"severity": "critical", "category": "deleted", "title": "Wurst Client w Koszu",
     "detail": f"Plik pasujacy do Wurst Client zostal usuniety do Kosza w ciagu ostatnich 24 h ({date(w[2])}).",
     "path": w[3], "time": w[2]},
    {"severity": "medium", "category": "deleted", "title": "Narzedzie do czyszczenia sladow w Koszu",
     "detail": f"W Koszu jest plik wygladajacy na cleaner (bleachbit), usuniety ponad 24 h temu ({date(b[2])}).",
     "path": b[3], "time": b[2], "evidence": "bleachbit"},
    {"severity": "medium", "category": "deleted", "title": "Podejrzany plik w Koszu",
     "detail": f"Plik z podejrzanym slowem \"killaura\" zostal usuniety do Kosza w ciagu ostatnich 24 h ({date(k[2])}).",
     "path": k[3], "time": k[2], "evidence": "killaura"},
]
print(json.dumps({"findings": expected, "recycle_items": len(items)}))
