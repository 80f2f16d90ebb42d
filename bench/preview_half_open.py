"""Many clients that each send half a request head and then nothing, against
the preview proxy: the descriptors the proxy's process holds, its processor
use meanwhile, and how long a page's own request takes to be answered.
Usage: python3 bench/preview_half_open.py PROXY_PID PROXY_URL [clients]"""
import os
import socket
import sys
import time

pid, url = int(sys.argv[1]), sys.argv[2]
clients = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
port = int(url.rsplit(":", 1)[1])


def descriptors():
    return len(os.listdir(f"/proc/{pid}/fd"))


def cpu_seconds():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def page_request():
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(30)
    s.sendall(f"GET /small.txt HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
    s.close()
    return answer.split(b"\r\n", 1)[0].decode(), (time.monotonic() - start) * 1000


before = descriptors()
stalled = []
for _ in range(clients):
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    stalled.append(s)
time.sleep(1)
for s in stalled:
    try:
        s.send(b"GET / HTTP/1.1\r\nHost: 127.0.0.1")
    except OSError:
        pass
time.sleep(2)
cpu0 = cpu_seconds()
time.sleep(3)
cpu = (cpu_seconds() - cpu0) / 3
held = descriptors()
status, ms = page_request()
for s in stalled:
    s.close()
print(f"{clients} {before} {held} {cpu * 100:.1f} {ms:.1f} {status.replace(' ', '_')}")
