#!/usr/bin/python3
"""A small signaling server for local runs and tests of Quennix.

One port serves the WebSocket (any path other than the HTTP ones below) and plain HTTP:
GET /health, GET /privacy and POST /api/telemetry. It pairs one viewer with one host at a time,
relays offer, answer and candidates, and issues Nolvet IDs, one-time PINs, host tokens and
report tickets. State lives in memory only.
"""

import argparse
import asyncio
import json
import logging
import os
import secrets
import socket
import ssl
import sys
import time
from collections import OrderedDict, deque

from aiohttp import WSMsgType, web

MAX_MESSAGE = 256 * 1024
MAX_REPORT = 16384
MAX_REFUSED_KEPT = 64     # refused reports kept for GET /test/reports (only with --test-hooks)
MAX_DORMANT_IDS = 10000   # identities of closed host sockets that their token may claim again
TOO_MANY_GUESSES = "Too many wrong PINs. Try again in a minute."
log = logging.getLogger("signaling")

# The session report's keys in their order; every object's keys appear in this order or not at all.
REPORT_KEYS = ["schema", "reportId", "sessionRef", "token", "side", "client", "appVersion", "build",
               "installMonthId", "platform", "graphics", "screen", "network", "funnel", "quality", "host",
               "end", "timeline"]
REPORT_REQUIRED = ["schema", "reportId", "sessionRef", "token", "side", "client", "appVersion", "build",
                   "platform", "funnel", "quality", "end", "timeline"]
REPORT_OBJECT_KEYS = {
    "platform": ["os", "osVersion", "cpuCores", "ramGb"],
    "graphics": ["adapterVendor", "encoder", "zeroCopy", "gdiFallback", "decoder", "gpuDecode", "videoLayer"],
    "screen": ["remoteW", "remoteH", "localW", "localH", "resizes"],
    "network": ["iceLocal", "iceRemote", "relayed", "rttMinMs", "rttP50Ms", "rttP95Ms", "estP50Kbps",
                "estP95Kbps", "lossPct", "bytesSent", "bytesReceived"],
    "funnel": ["waitingMs", "approvedMs", "iceMs", "helloMs", "pictureMs", "outcome"],
    "quality": ["durationS", "fpsP50", "g2gP50Ms", "g2gP95Ms", "freezes", "freezeMaxMs", "stops",
                "stopsNeverExact", "exactP50Ms", "exactP95Ms", "lossyShare", "videoByteShare",
                "keyframeRequests", "resyncRequests", "fecRebuilt", "decodeErrors", "tileCacheCap",
                "ltrRecoveries"],
    "host": ["captureMsP50", "encodeMsP50", "framesProduced", "ladderSteps", "videoScaleChanges", "accessLost"],
    "end": ["by", "reconnects", "reconnectResult", "heldKeysReleased"],
}
HOST_ONLY = {"host", "network.estP50Kbps", "network.estP95Kbps", "network.lossPct", "quality.ltrRecoveries"}
VIEWER_ONLY = {"screen", "quality.g2gP50Ms", "quality.g2gP95Ms", "quality.freezes", "quality.freezeMaxMs",
               "quality.stops", "quality.stopsNeverExact", "quality.exactP50Ms", "quality.exactP95Ms",
               "quality.lossyShare", "quality.fecRebuilt", "quality.decodeErrors", "quality.tileCacheCap"}


def key_order_problems(where, pairs, order):
    """Keys that are unknown, repeated or out of the given order."""
    problems, last = [], -1
    for key, _ in pairs:
        if key not in order:
            problems.append("%s: unknown key %s" % (where, key))
        elif order.index(key) <= last:
            problems.append("%s: key %s out of order" % (where, key))
        else:
            last = order.index(key)
    return problems


class Pairs(list):
    """A JSON object as its (key, value) pairs in their order, told apart from a JSON array."""


def report_problems(body):
    """What is wrong with a report's layout: compact JSON, keys and their order, side rules."""
    if any(c in body for c in (b" ", b"\n", b"\r", b"\t")):
        return ["blanks or line breaks in the report"]
    try:
        top = json.loads(body, object_pairs_hook=Pairs)
    except (ValueError, RecursionError):
        return ["malformed JSON"]
    if not isinstance(top, Pairs):
        return ["not an object"]
    problems = key_order_problems("report", top, REPORT_KEYS)
    present = {key for key, _ in top}
    problems += ["report: missing %s" % key for key in REPORT_REQUIRED if key not in present]
    fields = set(present)
    for key, value in top:
        if key in REPORT_OBJECT_KEYS:
            if not isinstance(value, Pairs) or not value:
                problems.append("%s: not a non-empty object" % key)
                continue
            problems += key_order_problems(key, value, REPORT_OBJECT_KEYS[key])
            fields |= {key + "." + inner for inner, _ in value}
    side = dict((k, v) for k, v in top if not isinstance(v, (list, dict))).get("side")
    if side not in ("host", "viewer"):
        problems.append("report: side is %r" % (side,))
    wrong = VIEWER_ONLY if side == "host" else HOST_ONLY
    problems += ["%s report: has %s" % (side, key) for key in sorted(fields & wrong)]
    return problems


def same_secret(given, kept):
    """Constant-time comparison that also takes texts outside ASCII."""
    return bool(given) and secrets.compare_digest(given.encode("utf-8"), (kept or "").encode("utf-8"))


class GuessLimit:
    """Wrong PIN guesses per key (a host ID, a client address, or both) within a sliding window."""

    def __init__(self, limit, window):
        self.limit = limit
        self.window = window
        self.wrong = {}           # key -> deque of monotonic times

    def _recent(self, key, now):
        times = self.wrong.get(key)
        while times and now - times[0] >= self.window:
            times.popleft()
        if times is not None and not times:
            del self.wrong[key]
        return times or ()

    def blocked(self, key, now):
        return len(self._recent(key, now)) >= self.limit

    def add(self, key, now):
        if len(self.wrong) > 4096:  # forget keys whose window has passed
            for old in list(self.wrong):
                self._recent(old, now)
        self.wrong.setdefault(key, deque()).append(now)


class SocketLimit:
    """Open WebSockets per client address."""

    def __init__(self, limit):
        self.limit = limit
        self.open = {}            # address -> count

    def take(self, address):
        if self.open.get(address, 0) >= self.limit:
            return False
        self.open[address] = self.open.get(address, 0) + 1
        return True

    def give_back(self, address):
        left = self.open.get(address, 0) - 1
        if left > 0:
            self.open[address] = left
        else:
            self.open.pop(address, None)


class Host:
    def __init__(self, host_id, token):
        self.id = host_id
        self.token = token
        self.pin = None
        self.ws = None
        self.session = None


class Session:
    def __init__(self, session_id, host, viewer):
        self.id = session_id
        self.host = host          # Host record
        self.viewer = viewer      # viewer WebSocket


class Server:
    def __init__(self, args):
        self.args = args
        self.hosts = {}           # Nolvet ID -> Host, while its socket is open
        self.dormant = OrderedDict()  # Nolvet ID -> token of a closed host socket, oldest first
        self.guesses_by_host = GuessLimit(args.pin_guesses_per_host, args.pin_guess_window)
        self.guesses_by_address = GuessLimit(args.pin_guesses_per_address, args.pin_guess_window)
        self.guessed_wrong_here = GuessLimit(1, args.pin_guess_window)  # (host ID, address) with a wrong guess
        self.sockets = SocketLimit(args.max_sockets_per_address)
        self.peers = {}           # WebSocket -> Session it belongs to
        self.tickets = set()      # (ref, token) pairs issued
        self.reports = []
        self.refused_reports = deque(maxlen=MAX_REFUSED_KEPT)  # the last refused, only with --test-hooks
        self.refused_count = 0
        self.received = []        # raw text frames, kept only with --test-hooks
        self.health_count = 0
        self.ice_servers = json.loads(args.ice_servers) if args.ice_servers else []
        self.script = []
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                self.script = json.load(f)

    # ---- identities ----

    def new_id(self):
        if self.args.demo_id and self.args.demo_id not in self.hosts:
            return self.args.demo_id
        first = self.args.id_first_digits
        while True:
            host_id = secrets.choice(first) + "".join(secrets.choice("0123456789") for _ in range(8))
            if host_id not in self.hosts and host_id not in self.dormant:
                return host_id

    def new_pin(self):
        if self.args.demo_pin:
            return self.args.demo_pin
        return "".join(secrets.choice("0123456789") for _ in range(6))

    def new_ticket(self):
        ticket = (secrets.token_hex(16), secrets.token_hex(24))
        self.tickets.add(ticket)
        return {"ref": ticket[0], "token": ticket[1]}

    # ---- sending ----

    @staticmethod
    async def send(ws, message):
        if ws is not None and not ws.closed:
            await ws.send_str(json.dumps(message, separators=(",", ":"), sort_keys=True))

    async def error(self, ws, text):
        await self.send(ws, {"type": "error", "message": text})

    # ---- pairing ----

    def partner(self, ws):
        session = self.peers.get(ws)
        if session is None:
            return None
        return session.viewer if ws is session.host.ws else session.host.ws

    def end_session(self, session):
        self.peers.pop(session.viewer, None)
        self.peers.pop(session.host.ws, None)
        if session.host.session is session:
            session.host.session = None

    async def leave(self, ws, reason):
        session = self.peers.get(ws)
        if session is None:
            return
        other = self.partner(ws)
        self.end_session(session)
        await self.send(other, {"type": "peer_disconnected", "reason": reason})

    # ---- messages ----

    def claim_identity(self, msg):
        """The live or dormant record that the message's ID and token prove, else a new one."""
        host_id, token = msg.get("id", ""), msg.get("token", "")
        record = self.hosts.get(host_id)
        if record is not None and same_secret(token, record.token):
            return record
        if record is None and same_secret(token, self.dormant.get(host_id)):
            del self.dormant[host_id]
            record = Host(host_id, token)
        else:
            record = Host(self.new_id(), secrets.token_hex(24))
        self.hosts[record.id] = record
        return record

    async def drop_host(self, record, reason, dormant):
        """Takes a host record out of service: not joinable, its session ended."""
        if self.hosts.get(record.id) is record:
            del self.hosts[record.id]
        if record.session is not None:
            await self.leave(record.ws, reason)
        record.ws = None
        record.pin = None
        if dormant:
            self.dormant[record.id] = record.token
            self.dormant.move_to_end(record.id)
            while len(self.dormant) > MAX_DORMANT_IDS:
                self.dormant.popitem(last=False)

    async def on_register(self, ws, msg):
        record = self.claim_identity(msg)
        previous = ws.get("host")
        if previous is not None and previous is not record and previous.ws is ws:
            await self.drop_host(previous, "Host registered again.", dormant=False)
        if record.ws is not None and record.ws is not ws:
            old = record.ws
            if record.session is not None:
                await self.leave(old, "Host registered again.")
            record.ws = None
            await old.close()
        record.ws = ws
        record.pin = self.new_pin()
        ws["host"] = record
        await self.send(ws, {"type": "registered", "id": record.id, "pin": record.pin, "token": record.token})

    async def check_pin(self, ws, record, pin):
        """Whether the PIN opens the record. Wrong guesses count per address, per host ID and per
        both: an address past its limit is refused; a host ID past its limit refuses the addresses
        that guessed wrong on it and only slows the others down, so no one locks a host out."""
        now = time.monotonic()
        address = ws.get("address", "")
        host_key = record.id if record is not None else None
        if self.guesses_by_address.blocked(address, now):
            await self.error(ws, TOO_MANY_GUESSES)
            return False
        if host_key is not None and self.guesses_by_host.blocked(host_key, now):
            if self.guessed_wrong_here.blocked((host_key, address), now):
                await self.error(ws, TOO_MANY_GUESSES)
                return False
            await asyncio.sleep(self.args.pin_slowdown)
        if record is None or record.ws is None or record.ws.closed or not same_secret(pin, record.pin):
            now = time.monotonic()
            self.guesses_by_address.add(address, now)
            if host_key is not None:
                self.guesses_by_host.add(host_key, now)
                self.guessed_wrong_here.add((host_key, address), now)
            await self.error(ws, "Invalid Host ID or PIN")
            return False
        return True

    async def on_join(self, ws, msg):
        record = self.hosts.get(msg.get("id", ""))
        if not await self.check_pin(ws, record, msg.get("pin", "")):
            return
        if record.session is not None or ws in self.peers:
            await self.error(ws, "Host is busy with another session.")
            return
        session = Session(secrets.token_hex(8), record, ws)
        record.session = session
        self.peers[ws] = session
        self.peers[record.ws] = session
        await self.send(ws, {"type": "waiting_approval", "telemetry": self.new_ticket()})
        await self.send(record.ws, {"type": "request_connection", "viewerSessionId": session.id,
                                    "iceServers": self.ice_servers, "telemetry": self.new_ticket()})

    async def on_relay(self, ws, msg):
        kind = msg["type"]
        session = self.peers.get(ws)
        if session is None:
            await self.error(ws, "Not in a session.")
            return
        from_host = ws is session.host.ws
        other = self.partner(ws)
        if kind == "offer" and from_host:
            await self.send(other, {"type": "offer", "sdp": msg.get("sdp", ""), "iceServers": self.ice_servers})
        elif kind == "answer" and not from_host:
            await self.send(other, {"type": "answer", "sdp": msg.get("sdp", "")})
        elif kind == "candidate":
            await self.send(other, {"type": "candidate", "candidate": msg.get("candidate", ""),
                                    "mid": msg.get("mid", "")})
        elif kind == "accept" and from_host:
            session.host.pin = self.new_pin()
            await self.send(other, {"type": "accepted"})
        elif kind == "reject" and from_host:
            self.end_session(session)
            await self.send(other, {"type": "rejected", "reason": msg.get("reason", "Connection rejected.")})
        elif kind == "disconnect":
            await self.leave(ws, "Remote peer disconnected.")
        else:
            await self.error(ws, "Message not allowed here: " + kind)

    async def on_text(self, ws, text):
        if self.args.test_hooks:
            self.received.append(text)
        if self.args.script:
            return  # a scripted socket only listens
        try:
            msg = json.loads(text)
        except ValueError:
            await self.error(ws, "Malformed JSON.")
            return
        if not isinstance(msg, dict) or not all(isinstance(v, str) for v in msg.values()):
            await self.error(ws, "Every field must be a string.")
            return
        kind = msg.get("type")
        if kind == "register":
            await self.on_register(ws, msg)
        elif kind == "join":
            await self.on_join(ws, msg)
        elif kind in ("offer", "answer", "candidate", "accept", "reject", "disconnect"):
            await self.on_relay(ws, msg)
        else:
            await self.error(ws, "Unknown message type.")

    async def play_script(self, ws):
        for step in self.script:
            if "sleep_ms" in step:
                await asyncio.sleep(step["sleep_ms"] / 1000)
            elif "text" in step:
                await ws.send_str(step["text"] + " " * step.get("pad", 0))
            elif "binary" in step:
                await ws.send_bytes(step["binary"].encode("utf-8"))
            elif "close" in step:
                await ws.close(code=step["close"])

    # ---- HTTP ----

    async def websocket(self, request):
        # Pings every heartbeat seconds; a socket whose pong does not come within half of that is
        # closed, so a peer that vanished without closing is not kept joinable or paired.
        ws = web.WebSocketResponse(max_msg_size=MAX_MESSAGE, heartbeat=self.args.heartbeat or None)
        if not ws.can_prepare(request).ok:
            raise web.HTTPNotFound()
        address = request.remote or ""
        if not self.sockets.take(address):
            return web.Response(status=429, text="Too many connections\n")
        try:
            return await self.serve_socket(ws, request, address)
        finally:
            self.sockets.give_back(address)

    async def serve_socket(self, ws, request, address):
        await ws.prepare(request)
        ws["address"] = address
        log.info("socket opened from %s", address)
        try:
            if self.script:
                try:
                    await self.play_script(ws)
                except (ConnectionError, RuntimeError):
                    pass  # the client went away in the middle of the script
            async for frame in ws:
                if frame.type == WSMsgType.TEXT:
                    await self.on_text(ws, frame.data)
        finally:
            await self.leave(ws, "Remote peer disconnected.")
            record = ws.get("host")
            if record is not None and record.ws is ws:
                await self.drop_host(record, "Remote peer disconnected.", dormant=True)
            log.info("socket closed")
        return ws

    async def health(self, request):
        self.health_count += 1
        delays = self.args.health_delays
        if delays:
            delay = delays[min(self.health_count, len(delays)) - 1]
            await asyncio.sleep(delay / 1000)
        ok = self.args.health_ok_count is None or self.health_count <= self.args.health_ok_count
        status = self.args.health_status if ok else 503
        if status == 204:
            return web.Response(status=204)
        return web.Response(status=status, text="ok\n" if status == 200 else "unavailable\n")

    async def privacy(self, request):
        return web.Response(content_type="text/html", text=(
            "<!doctype html><title>Quennix privacy</title><h1>Privacy</h1>"
            "<p>This server keeps registrations in memory only. Session reports hold no screen "
            "content, no names and no addresses; they are kept to improve connection quality.</p>"))

    async def read_body(self, request):
        """The whole body, or None when it holds more than MAX_REPORT bytes."""
        body = bytearray()
        while len(body) <= MAX_REPORT:
            chunk = await request.content.read(MAX_REPORT + 1 - len(body))
            if not chunk:
                return bytes(body)
            body += chunk
        return None

    async def telemetry(self, request):
        if request.content_type != "application/json":
            return web.Response(status=415, text="JSON expected\n")
        if request.content_length is not None and request.content_length > MAX_REPORT:
            return web.Response(status=413, text="Report too large\n")
        body = await self.read_body(request)
        if body is None:
            return web.Response(status=413, text="Report too large\n")
        try:
            report = json.loads(body)
        except (ValueError, RecursionError):
            return self.refuse_report(400, "Malformed JSON", None)
        if not isinstance(report, dict):
            return self.refuse_report(422, "not an object", None)
        ticket = (report.get("sessionRef"), report.get("token"))
        if not all(isinstance(part, str) for part in ticket):
            return self.refuse_report(422, "sessionRef and token must be texts", report)
        if ticket not in self.tickets:
            return self.refuse_report(403, "Unknown ticket", report)
        problems = report_problems(body)
        if problems:
            return self.refuse_report(422, "; ".join(problems), report)
        self.tickets.discard(ticket)  # one report per ticket
        self.reports.append(report)
        if self.args.record_dir:
            name = "report-%04d.json" % len(self.reports)
            with open(os.path.join(self.args.record_dir, name), "wb") as f:
                f.write(body)
        return web.Response(status=204)

    def refuse_report(self, status, reason, report):
        """Refused reports are counted; only the test hooks keep the last few, to show them."""
        self.refused_count += 1
        if self.args.test_hooks and report is not None:
            self.refused_reports.append({"status": status, "reason": reason, "report": report})
        return web.Response(status=status, text=reason + "\n")

    async def test_reports(self, request):
        return web.json_response({"accepted": self.reports, "refused": list(self.refused_reports),
                                  "refusedCount": self.refused_count})

    async def test_received(self, request):
        return web.json_response(self.received)

    async def test_received_sizes(self, request):
        return web.json_response([len(text) for text in self.received])

    async def test_hosts(self, request):
        return web.json_response({"hosts": len(self.hosts), "dormant": len(self.dormant)})


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=8080, help="0 picks a free port, printed on standard output")
    p.add_argument("--tls-cert", help="certificate file: serve wss:// and https://")
    p.add_argument("--tls-key", help="key file for --tls-cert")
    p.add_argument("--ice-servers", help='JSON array handed to both sides, e.g. [{"urls":"stun:127.0.0.1:3478"}]')
    p.add_argument("--id-first-digits", default="123456789", help="first digits of the Nolvet IDs issued here")
    p.add_argument("--pin-guesses-per-address", type=int, default=5, help="wrong PINs a client address may try ...")
    p.add_argument("--pin-guesses-per-host", type=int, default=20, help="... and a host ID may take ...")
    p.add_argument("--pin-guess-window", type=float, default=60.0, help="... within these seconds")
    p.add_argument("--pin-slowdown", type=float, default=2.0,
                   help="seconds each join waits while its host ID is past its limit (other addresses)")
    p.add_argument("--max-sockets-per-address", type=int, default=32, help="open WebSockets per client address")
    p.add_argument("--heartbeat", type=float, default=10.0,
                   help="seconds between pings to each socket; one silent for half as long again is "
                        "dropped (0: no pings)")
    p.add_argument("--record-dir", help="write every accepted report into this folder")
    p.add_argument("--health-status", type=int, default=200, help="status that /health answers (tests)")
    p.add_argument("--health-delays", type=lambda t: [int(x) for x in t.split(",")], default=[],
                   help="milliseconds before each /health answer, the last repeating, e.g. 300,0 (tests)")
    p.add_argument("--health-ok-count", type=int, help="/health answers 503 after this many requests (tests)")
    p.add_argument("--script", help="JSON list of frames sent to every new socket before anything else (tests)")
    p.add_argument("--demo-id", help="issue this Nolvet ID to the first new host (local demo only)")
    p.add_argument("--demo-pin", help="issue this PIN every time, never a fresh one (local demo only)")
    p.add_argument("--test-hooks", action="store_true",
                   help="keep received frames, served on GET /test/received; record counts on GET /test/hosts; "
                        "reports on GET /test/reports")
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    logging.basicConfig(level=logging.INFO, stream=sys.stderr, format="[signaling-server] %(message)s")
    server = Server(args)
    app = web.Application(client_max_size=MAX_REPORT + 1024)
    app.router.add_get("/health", server.health)
    app.router.add_get("/privacy", server.privacy)
    app.router.add_post("/api/telemetry", server.telemetry)
    if args.test_hooks:
        app.router.add_get("/test/received", server.test_received)
        app.router.add_get("/test/received-sizes", server.test_received_sizes)
        app.router.add_get("/test/hosts", server.test_hosts)
        app.router.add_get("/test/reports", server.test_reports)
    app.router.add_get("/{tail:.*}", server.websocket)
    context = None
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    # Bound here so that "--port 0" can name the port the system picked.
    sock = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    sock.listen(128)
    port = sock.getsockname()[1]
    log.info("listening on %s:%d", args.host, port)
    print("listening on %s:%d" % (args.host, port), flush=True)
    web.run_app(app, sock=sock, ssl_context=context, print=None, handle_signals=True, access_log=None)


if __name__ == "__main__":
    main(sys.argv[1:])
