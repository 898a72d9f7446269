#!/usr/bin/python3
"""Clients of a running corvidac-server for the whole-run tests.

Usage: staff_server_clients.py PORT STAFF_TOKEN PINS_TOKEN CHECK
  CHECK "hostile": a 100 MiB body (declared and chunked), a body that stops half way, a
                   client sending a byte a second, malformed JSON, malformed PINs and 1,000
                   guesses from one address. Each gets its answer, the server keeps serving
                   others meanwhile, and nothing is stored.
  CHECK "load":    200 concurrent uploads of a 200 KB report, each under its own PIN; all
                   are accepted and stored whole.
  CHECK "stop":    an upload still arriving when the server is told to stop (SIGTERM to the
                   pid in $SERVER_PID) is answered and stored.
The server must run with --request-timeout 2. Prints "ok" on success.
"""
import concurrent.futures
import http.client
import json
import os
import signal
import socket
import sys
import threading
import time

port = int(sys.argv[1])
staff_token, pins_token, check = sys.argv[2:5]

ACCEPTED = {"message": "Raport przyjety. Dziekujemy!"}
UNKNOWN = {"error": "Nieznany lub wygasly PIN."}
TOO_LARGE = {"error": "Raport jest za duzy."}
TOO_MANY = {"error": "Zbyt wiele prob. Sprobuj ponownie za kilka minut."}
MIB = 1 << 20


def fail(message):
    sys.exit(f"FAIL: {message}")


def request(method, path, body=None, token=None, source="127.0.0.1", timeout=30):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    connection.request(method, path, body=body, headers=headers)
    response = connection.getresponse()
    data = response.read()
    connection.close()
    return response.status, data


def issue_pin(player):
    status, body = request("POST", "/api/staff/pins", json.dumps({"player": player}), pins_token)
    if status != 201:
        fail(f"issuing a PIN answered {status} {body!r}")
    return json.loads(body)["pin"]


def reports():
    status, body = request("GET", "/api/staff/reports?limit=500", token=staff_token)
    if status != 200:
        fail(f"the report list answered {status} {body!r}")
    return json.loads(body)


def report(findings=3, evidence_bytes=40):
    """A report as the scanner writes it, compact."""
    finding = {"severity": "medium", "category": "mod", "title": "Podejrzany mod", "detail": "Plik z modami",
               "path": "C:\\Users\\gracz\\mods\\x.jar", "time": 1700000000, "evidence": "e" * evidence_bytes}
    document = {"scanner_version": "1.0.0", "started": 1700000000, "duration_ms": 1234,
                "machine": {"os": "Windows 11 Pro", "uptime_s": 3600, "is_admin": True},
                "verdict": "cheating" if findings >= 5 else "suspicious", "score": min(1000, 20 * findings),
                "findings": [finding] * findings, "stats": {"jars": findings}, "errors": []}
    return json.dumps(document, separators=(",", ":"), ensure_ascii=False).encode()


def raw_exchange(head, send_body, source="127.0.0.1", timeout=20):
    """Sends the head, then lets send_body(sock) send what it will; returns (status, json body)
    of the answer, or None when the server closed without one."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    try:
        sock.sendall(head)
        try:
            send_body(sock)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server answered early and stopped reading
        data = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
    finally:
        sock.close()
    if not data:
        return None
    head_end = data.find(b"\r\n\r\n")
    status = int(data.split(b" ", 2)[1])
    return status, json.loads(data[head_end + 4:] or b"null")


def post_head(pin, length=None, chunked=False):
    lines = [f"POST /api/ac/report?pin={pin} HTTP/1.1", "Host: 127.0.0.1", "Content-Type: application/json"]
    if length is not None:
        lines.append(f"Content-Length: {length}")
    if chunked:
        lines.append("Transfer-Encoding: chunked")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def expect(what, got, status, body):
    if got is None:
        fail(f"{what}: no answer")
    if got != (status, body):
        fail(f"{what}: answered {got}, expected {(status, body)}")


def responsive(what):
    started = time.monotonic()
    status, body = request("GET", "/healthz", timeout=5)
    if (status, body) != (200, b"ok") or time.monotonic() - started > 1.5:
        fail(f"the server did not answer others promptly while {what}")


def check_hostile():
    pin = issue_pin("Cierpliwy")
    block = b"x" * MIB

    # 100 MiB with its length declared: refused before the body is read.
    started = time.monotonic()
    def send_declared(sock):
        for _ in range(100):
            sock.sendall(block)
    expect("100 MiB declared", raw_exchange(post_head(pin, 100 * MIB), send_declared), 413, TOO_LARGE)
    # 100 MiB in chunks, no length: refused once 16 MiB have been read.
    def send_chunks(sock):
        for _ in range(100):
            sock.sendall(b"100000\r\n" + block + b"\r\n")
        sock.sendall(b"0\r\n\r\n")
    expect("100 MiB chunked", raw_exchange(post_head(pin, chunked=True), send_chunks), 413, TOO_LARGE)
    if time.monotonic() - started > 20:
        fail("the large bodies took too long to refuse")

    # A body that stops half way: the client says it is done sending.
    def half(sock):
        sock.sendall(report()[:200])
        sock.shutdown(socket.SHUT_WR)
    expect("half a body", raw_exchange(post_head(pin, len(report())), half), 400,
           {"error": "Niepoprawny raport: tresc urwala sie przed koncem."})
    # ... and one that just vanishes.
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    sock.sendall(post_head(pin, len(report())) + report()[:100])
    sock.close()

    # A byte a second: answered when the request deadline passes; others are served meanwhile.
    result = {}
    def slow_body(sock):
        for _ in range(10):
            sock.sendall(b"{")
            time.sleep(1)
    slow = threading.Thread(target=lambda: result.setdefault("slow", raw_exchange(post_head(pin, 100), slow_body)))
    slow_head = socket.create_connection(("127.0.0.1", port), timeout=10)
    def drip_head():
        try:
            for byte in post_head(pin, 10):
                slow_head.sendall(bytes([byte]))
                time.sleep(1)
        except OSError:
            result["head_closed"] = True
    drip = threading.Thread(target=drip_head)
    slow.start()
    drip.start()
    time.sleep(0.5)
    responsive("a client trickled its report")
    other = issue_pin("Szybki")
    status, body = request("POST", f"/api/ac/report?pin={other}", report())
    if (status, json.loads(body)) != (200, ACCEPTED):
        fail(f"an upload beside the slow client answered {status} {body!r}")
    slow.join(timeout=15)
    expect("a byte a second", result.get("slow"), 408, {"error": "Przekroczono czas wysylania. Sprobuj ponownie."})
    # A head trickled a byte a second gets its answer too, when the deadline passes.
    slow_head.settimeout(10)
    try:
        answer = slow_head.recv(4096)
    except socket.timeout:
        fail("a trickled request head was kept open past the deadline")
    if not answer.startswith(b"HTTP/1.1 408"):
        fail(f"a trickled request head got {answer[:60]!r}")
    slow_head.close()
    drip.join(timeout=15)

    # Malformed JSON under a valid PIN, which stays valid.
    status, body = request("POST", f"/api/ac/report?pin={pin}", b'{"scanner_version": "1.0.0", ')
    if status != 400 or not json.loads(body)["error"].startswith("Niepoprawny raport: to nie jest poprawny JSON"):
        fail(f"malformed JSON answered {status} {body!r}")

    # PINs of 7 digits, letters, or none at all.
    for query in ("?pin=1234567", "?pin=abcdef", "?pin=", ""):
        status, body = request("POST", f"/api/ac/report{query}", report())
        if (status, json.loads(body)) != (404, UNKNOWN):
            fail(f"PIN {query!r} answered {status} {body!r}")

    # 1,000 guesses from one address (127.0.0.2), 20 at a time: exactly ten are looked up.
    def guess(number):
        status, body = request("POST", f"/api/ac/report?pin={number:06}", b"{}", source="127.0.0.2")
        return status, json.loads(body)
    with concurrent.futures.ThreadPoolExecutor(20) as pool:
        answers = list(pool.map(guess, range(300000, 301000)))
    unknown = sum(1 for a in answers if a == (404, UNKNOWN))
    limited = sum(1 for a in answers if a == (429, TOO_MANY))
    if (unknown, limited) != (10, 990):
        fail(f"1,000 guesses: {unknown} looked up, {limited} refused, others {set(map(str, answers)) - {str((404, UNKNOWN)), str((429, TOO_MANY))}}")
    status, body = request("POST", f"/api/ac/report?pin={pin}", report(), source="127.0.0.2")
    if (status, json.loads(body)) != (429, TOO_MANY):
        fail(f"the guessing address was let through with a valid PIN: {status}")
    responsive("an address was locked out")

    # Nothing was stored but the one upload beside the slow client; the patient PIN still works.
    stored = reports()
    if [r["player"] for r in stored] != ["Szybki"]:
        fail(f"stored reports: {stored}")
    status, body = request("POST", f"/api/ac/report?pin={pin}", report())
    if (status, json.loads(body)) != (200, ACCEPTED):
        fail(f"the PIN kept through all of it answered {status} {body!r}")


def check_load():
    count = 200
    body = report(findings=190, evidence_bytes=1000)
    if not 190_000 < len(body) < 230_000:
        fail(f"the load report is {len(body)} bytes")
    pins = [issue_pin(f"Gracz_{i}") for i in range(count)]
    barrier = threading.Barrier(count)

    def upload(pin):
        barrier.wait()
        try:
            return request("POST", f"/api/ac/report?pin={pin}", body, timeout=60)
        except OSError as error:
            return 0, str(error).encode()

    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        answers = list(pool.map(upload, pins))
    failed = [a for a in answers if a[0] != 200 or json.loads(a[1]) != ACCEPTED]
    if failed:
        fail(f"{len(failed)} of {count} uploads failed, e.g. {failed[0]!r}")
    stored = [r for r in reports() if r["player"].startswith("Gracz_")]
    if sorted(r["pin"] for r in stored) != sorted(pins):
        fail(f"{len(stored)} reports stored for {count} uploads")
    if any((r["verdict"], r["score"], r["findings"]) != ("cheating", 1000, 190) for r in stored):
        fail("a stored summary differs from the upload")
    status, raw = request("GET", f"/api/staff/reports/{stored[0]['id']}", token=staff_token)
    if (status, raw) != (200, body):
        fail("a stored report is not the uploaded bytes")


def check_stop():
    pin = issue_pin("Ostatni")
    body = report()
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.sendall(post_head(pin, len(body)) + body[:100])
    time.sleep(0.3)
    os.kill(int(os.environ["SERVER_PID"]), signal.SIGTERM)
    time.sleep(0.5)
    sock.sendall(body[100:])
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    sock.close()
    if not data.startswith(b"HTTP/1.1 200") or json.loads(data[data.find(b"\r\n\r\n") + 4:]) != ACCEPTED:
        fail(f"the upload in flight at the stop got {data[:200]!r}")
    print(pin)


{"hostile": check_hostile, "load": check_load, "stop": check_stop}[check]()
print("ok")
