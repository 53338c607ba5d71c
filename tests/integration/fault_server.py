#!/usr/bin/env python3
"""A small HTTP/1.1 file server that misbehaves on request, for tests of the download code.

Usage: fault_server.py --root DIR --log FILE [--delay-ms N] [--release FILE]
Binds 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output.
With --delay-ms N every reply waits N ms after its request was read (a distant server's round
trip). Each connection has its own thread, so the waits of concurrent connections overlap.
Once the file named by --release exists, every hold of the "hold" fault ends (see below).

/<name> serves DIR/<name> as a well-behaved server would: keep-alive, Content-Length, ETag,
Last-Modified, "Range: bytes=N-" / "bytes=N-M" answered with 206, several ranges
("bytes=A-B,C-D") with one multipart/byteranges reply in the order asked, If-Range honoured.

/x/<faults>/<name> serves the same file with faults, a comma-separated list:
  cut=N        close the connection after N bytes of the body
  short=N      announce the full Content-Length but send N bytes less, then close
  stall=N      send the headers and N bytes of the body, then nothing for HOLD_SECONDS, then
               the rest: only a client with a speed bound gives up before that
  hold=N       send the headers and N bytes of the body, then nothing until the release file
               exists (at most HOLD_SECONDS), then close the connection: the test decides when
               the transfer breaks off
  silent       read the request and answer nothing for HOLD_SECONDS, then answer: only a
               client with a bound on the reply header gives up before that
  status=N     answer status N with a short body
  retryafter=V add "Retry-After" to the status=N reply: V as written (seconds, or any text), or
               "past" for an HTTP date an hour ago, or "dateS" for an HTTP date S seconds ahead
  chunked      no Content-Length: Transfer-Encoding chunked
  length=N     announce Content-Length N whatever the body is, send the body, then close
  times=K      the faults above apply to the first K requests for this URL only
  only=SUFFIX  the faults apply only to names that end in SUFFIX (one file of a file set)
  norange      ignore Range and If-Range: always 200 and the whole file
  noetag       send Last-Modified but no ETag
  change=NAME  from the second request for this URL on, serve DIR/NAME instead
  drip=N       send the body at RATE bytes a second (rate=RATE, default 1) for N seconds, then the
               rest at once: only a client with a low-speed bound gives up before that
  driphead=N   send the status line, then one header line a second for N seconds, then the rest
  interim=N    send an interim "102 Processing" reply every 0.2 s for N seconds, then the reply
  bighead=N    add a header line of N bytes
  redirect=N   answer 302 with a relative Location: the same URL with redirect=N-1 (or without
               it at 0), keeping the other faults, so N redirects lead to the faults' reply
  offsite=S    answer 302 with Location S://127.0.0.1:<port>/<name> (another scheme)
  delay=MS     wait MS milliseconds after reading the request before answering (on top of
               --delay-ms)
  corrupt=N    flip one byte (xor 0xFF) of the body: the byte at offset N of the file, so a range
               reply is changed only when its range covers N; the ETag stays the file's own
  badrange[=K] answer a Range request with 206 and a range other than the one asked for:
               K=start (the default) from half the asked position to the end, K=end from the
               asked position but stopping 100 bytes short of the end, K=missing the asked
               range without a Content-Range header
  extra=N      send N bytes more than the reply's range or file (announced in Content-Length
               unless the body is chunked)
  onerange     answer a request for several ranges with 200 and the whole file (a server that
               serves one range per request only)
  firstonly    answer a request for several ranges with a plain 206 carrying the first range
               only (RFC 9110 lets a server send fewer parts: the rest is to be asked again)
  mp=KIND      break the multipart/byteranges reply to a request for several ranges: KIND
               outside (the first part starts a byte later than asked), overlap (the first part
               sent twice), short (the first part one byte shorter than its Content-Range says),
               badboundary (a boundary with a character no boundary may hold), reorder (the parts
               in reverse order: still a valid reply), missing (the last part left out)

Every request is appended to FILE before it is answered, one line of tab-separated fields:
connection number, method, target, version, then "Name: value" for every header.
"""

import argparse
import email.utils
import hashlib
import os
import select
import time
import socket
import socketserver
import sys
import threading
import urllib.parse

HOLD_SECONDS = 60
# Properties of the URL rather than faults of one reply: "times" does not end them.
LASTING = ("norange", "noetag", "change", "badrange", "onerange")


class State:
    def __init__(self, root, log_path, delay_ms=0, release_path=None):
        self.root = root
        self.delay = delay_ms / 1000.0
        self.release_path = release_path
        self.log = open(log_path, "a", encoding="utf-8")
        self.lock = threading.Lock()
        self.connections = 0
        self.counts = {}

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def record(self, conn, method, target, version, headers):
        fields = [str(conn), method, target, version]
        fields += ["%s: %s" % (k, v) for k, v in headers]
        with self.lock:
            self.log.write("\t".join(f.replace("\t", " ") for f in fields) + "\n")
            self.log.flush()
            self.counts[target] = self.counts.get(target, 0) + 1
            return self.counts[target]


def parse_faults(text):
    faults = {}
    for item in text.split(","):
        if not item:
            continue
        key, _, value = item.partition("=")
        faults[key] = value
    return faults


def fault_spec(faults):
    return ",".join(k if v == "" else "%s=%s" % (k, v) for k, v in faults.items())


def hold(sock, release_path=None):
    """Keeps a connection open without sending for HOLD_SECONDS, or until release_path exists
    when one is given. True when the hold ended with the client still there, False when it went
    away."""
    sock.setblocking(True)
    end = time.monotonic() + HOLD_SECONDS
    # The release file is looked for between waits on the socket.
    step = 0.05 if release_path else HOLD_SECONDS
    try:
        while True:
            left = end - time.monotonic()
            if left <= 0 or (release_path and os.path.exists(release_path)):
                return True
            readable, _, _ = select.select([sock], [], [], min(left, step))
            if readable and not sock.recv(65536):
                return False
    except OSError:
        return False


def retry_after(value):
    """The Retry-After value of the retryafter fault: a date for "past" and "dateS", else the
    value as written."""
    if value == "past":
        return email.utils.formatdate(time.time() - 3600, usegmt=True)
    if value.startswith("date") and value[4:].isdigit():
        return email.utils.formatdate(time.time() + int(value[4:]), usegmt=True)
    return value


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.state = self.server.state
        self.conn = self.state.next_connection()
        # A reply goes out as separate writes (head, body): without this each small reply would
        # wait for the client's delayed acknowledgement (Nagle), some 40 ms.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.reader = self.request.makefile("rb")

    def handle(self):
        while True:
            line = self.reader.readline(65537)
            if not line:
                return
            parts = line.decode("latin-1").strip().split()
            if len(parts) != 3:
                return
            method, target, version = parts
            headers = []
            while True:
                h = self.reader.readline(65537)
                if not h or h in (b"\r\n", b"\n"):
                    break
                name, _, value = h.decode("latin-1").partition(":")
                headers.append((name.strip(), value.strip()))
            count = self.state.record(self.conn, method, target, version, headers)
            lower = {k.lower(): v for k, v in headers}
            keep = version == "HTTP/1.1" and lower.get("connection", "").lower() != "close"
            try:
                if not self.answer(method, target, version, lower, count, keep):
                    return
            except OSError:
                return
            if not keep:
                return

    def send(self, data):
        self.request.sendall(data)

    def answer(self, method, target, version, headers, count, keep):
        """Sends one reply. False when the connection is to be closed."""
        path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
        faults = {}
        if path.startswith("/x/"):
            rest = path[3:]
            spec, _, path = rest.partition("/")
            path = "/" + path
            faults = parse_faults(spec)
        name = path.lstrip("/")
        if self.state.delay > 0:
            time.sleep(self.state.delay)
        if "redirect" in faults:
            rest = dict(faults)
            left = int(rest.pop("redirect") or 1) - 1
            if left > 0:
                rest = {"redirect": str(left), **rest}
            target = ("/x/%s/" % fault_spec(rest) if rest else "/") + name
            body = b"moved\n"
            self.send(("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: %d\r\n\r\n"
                       % (urllib.parse.quote(target, safe="/=,"), len(body))).encode() + body)
            return keep
        if "offsite" in faults:
            location = "%s://127.0.0.1:%d/%s" % (faults["offsite"], self.server.server_address[1],
                                                 urllib.parse.quote(name))
            self.send(("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n"
                       % location).encode())
            return keep
        if "interim" in faults:
            end = time.monotonic() + float(faults["interim"])
            while time.monotonic() < end:
                self.send(b"HTTP/1.1 102 Processing\r\n\r\n")
                time.sleep(0.2)
        if "only" in faults and not name.endswith(faults["only"]):
            faults = {}
        if "change" in faults and count > 1:
            name = faults["change"]
        if "times" in faults and count > int(faults["times"]):
            faults = {k: v for k, v in faults.items() if k in LASTING}
        if faults.get("delay"):
            time.sleep(int(faults["delay"]) / 1000.0)
        if "silent" in faults and not hold(self.request):
            return False
        if "status" in faults:
            body = b"fault\n"
            extra = ""
            if "retryafter" in faults:
                extra = "Retry-After: %s\r\n" % retry_after(faults["retryafter"])
            self.send(("HTTP/1.1 %s Fault\r\n%sContent-Length: %d\r\n\r\n"
                       % (faults["status"], extra, len(body))).encode() + body)
            return keep

        full = os.path.realpath(os.path.join(self.state.root, name))
        if not full.startswith(os.path.realpath(self.state.root) + os.sep) or not os.path.isfile(full):
            body = b"not found\n"
            self.send(b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            return keep
        with open(full, "rb") as f:
            content = f.read()
        etag = '"%s"' % hashlib.sha1(content).hexdigest()[:16]
        modified = email.utils.formatdate(os.stat(full).st_mtime, usegmt=True)

        status, start, end = 200, 0, len(content)
        rng = headers.get("range")
        if_range = headers.get("if-range")
        use_range = rng and "norange" not in faults and (if_range is None
                                                            or if_range in (etag, modified))
        if use_range and "," in rng:
            if "onerange" in faults:
                use_range = False
            else:
                return self.answer_ranges(method, rng, content, etag, modified, faults, keep)
        if use_range:
            spec = rng.partition("=")[2]
            first, _, last = spec.partition("-")
            if first.isdigit():
                start = int(first)
                end = min(len(content), int(last) + 1) if last.isdigit() else len(content)
                if start >= len(content):
                    self.send(b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n"
                              b"Content-Range: bytes */%d\r\n\r\n" % len(content))
                    return keep
                status = 206
                bad = faults.get("badrange")
                if bad in ("", "start"):
                    start //= 2
                elif bad == "end":
                    end = max(start + 1, end - 100)
        body = content[start:end] + b"x" * int(faults.get("extra") or 0)
        if faults.get("corrupt") and start <= int(faults["corrupt"]) < end:
            at = int(faults["corrupt"]) - start
            body = body[:at] + bytes([body[at] ^ 0xFF]) + body[at + 1:]

        head = ["HTTP/1.1 %d %s" % (status, "OK" if status == 200 else "Partial Content"),
                "Last-Modified: " + modified, "Accept-Ranges: bytes"]
        if "noetag" not in faults:
            head.append("ETag: " + etag)
        if status == 206 and faults.get("badrange") != "missing":
            head.append("Content-Range: bytes %d-%d/%d" % (start, end - 1, len(content)))
        return self.send_reply(method, head, body, faults, keep)

    def answer_ranges(self, method, rng, content, etag, modified, faults, keep):
        """Several ranges: one multipart/byteranges reply, broken as faults["mp"] says."""
        ranges = []
        for item in rng.partition("=")[2].split(","):
            first, _, last = item.strip().partition("-")
            if not first.isdigit() or (last and not last.isdigit()):
                ranges = None
                break
            start = int(first)
            end = min(len(content), int(last) + 1) if last else len(content)
            if start < len(content) and start < end:
                ranges.append((start, end))
        if ranges is None:
            # An unreadable Range header is ignored, as RFC 9110 asks.
            head = ["HTTP/1.1 200 OK", "ETag: " + etag, "Last-Modified: " + modified]
            return self.send_reply(method, head, content, faults, keep)
        if not ranges:
            self.send(b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n"
                      b"Content-Range: bytes */%d\r\n\r\n" % len(content))
            return keep
        if "firstonly" in faults:
            start, end = ranges[0]
            head = ["HTTP/1.1 206 Partial Content", "ETag: " + etag, "Last-Modified: " + modified,
                    "Content-Range: bytes %d-%d/%d" % (start, end - 1, len(content))]
            body = content[start:end] + b"x" * int(faults.get("extra") or 0)
            return self.send_reply(method, head, body, faults, keep)
        kind = faults.get("mp")
        boundary = "bad{boundary}" if kind == "badboundary" else "00000000000000000042"
        parts = [(start, end, content[start:end]) for start, end in ranges]
        if kind == "outside":
            start, end, _ = parts[0]
            parts[0] = (start + 1, end, content[start + 1:end])
        elif kind == "overlap":
            parts.insert(1, parts[0])
        elif kind == "short":
            start, end, data = parts[0]
            parts[0] = (start, end, data[:-1])
        elif kind == "reorder":
            parts.reverse()
        elif kind == "missing":
            parts.pop()
        body = b""
        for start, end, data in parts:
            body += ("\r\n--%s\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Range: bytes %d-%d/%d\r\n\r\n"
                     % (boundary, start, end - 1, len(content))).encode() + data
        body += ("\r\n--%s--\r\n" % boundary).encode()
        head = ["HTTP/1.1 206 Partial Content", "Last-Modified: " + modified,
                "Content-Type: multipart/byteranges; boundary=" + boundary]
        if "noetag" not in faults:
            head.append("ETag: " + etag)
        return self.send_reply(method, head, body, faults, keep)

    def send_reply(self, method, head, body, faults, keep):
        """Sends a reply's head and body with the faults that break a transfer."""
        if "bighead" in faults:
            head.append("X-Big: " + "a" * int(faults["bighead"]))
        if "chunked" in faults:
            head.append("Transfer-Encoding: chunked")
        elif "length" in faults:
            head.append("Content-Length: " + faults["length"])
        else:
            head.append("Content-Length: %d" % len(body))
        if "driphead" in faults:
            self.send((head[0] + "\r\n").encode())
            head = head[1:]
            end = time.monotonic() + float(faults["driphead"])
            while time.monotonic() < end:
                self.send(b"X-Drip: %d\r\n" % int(time.monotonic()))
                time.sleep(1)
            self.send(("\r\n".join(head) + "\r\n\r\n").encode())
        else:
            self.send(("\r\n".join(head) + "\r\n\r\n").encode())
        if method == "HEAD":
            return keep

        if "chunked" in faults:
            if body:
                self.send(b"%x\r\n" % len(body) + body + b"\r\n")
            self.send(b"0\r\n\r\n")
            return keep
        if "length" in faults:
            self.send(body)
            return False
        if "drip" in faults:
            rate = max(1, int(faults.get("rate") or 1))
            step = max(1, rate // 10)
            end = time.monotonic() + float(faults["drip"])
            while body and time.monotonic() < end:
                self.send(body[:step])
                body = body[step:]
                time.sleep(step / rate)
            self.send(body)
            return keep
        if "hold" in faults:
            self.send(body[: int(faults["hold"] or 0)])
            hold(self.request, self.state.release_path)
            return False
        if "stall" in faults:
            self.send(body[: int(faults["stall"] or 0)])
            if hold(self.request):
                self.send(body[int(faults["stall"] or 0):])
            return False
        if "cut" in faults:
            self.send(body[: int(faults["cut"])])
            return False
        if "short" in faults:
            self.send(body[: max(0, len(body) - int(faults["short"]))])
            return False
        self.send(body)
        return keep


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Room for many clients connecting at once (parallel transfers, benchmarks).
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--release")
    args = parser.parse_args()
    if args.delay_ms < 0:
        parser.error("--delay-ms must not be negative")
    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args.root, args.log, args.delay_ms, args.release)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
