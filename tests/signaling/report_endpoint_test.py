#!/usr/bin/python3
"""The local signaling server's report endpoint (POST /api/telemetry) against awkward senders: a
body that arrives in parts, a ticket used twice, refused reports, and bodies that are not reports.

The server is a child process on a free 127.0.0.1 port, ended by its pid (as in signaling_server_test).
"""

import asyncio
import json
import unittest

import aiohttp

from signaling_server_test import WAIT, ServerProcess


async def receive(ws, kind):
    while True:
        frame = json.loads((await asyncio.wait_for(ws.receive(), WAIT)).data)
        if frame.get("type") == kind:
            return frame


async def viewer_ticket(port):
    """The report ticket a viewer gets when it joins a registered host."""
    url = "ws://127.0.0.1:%d/" % port
    async with aiohttp.ClientSession() as session:
        async with session.ws_connect(url) as host, session.ws_connect(url) as viewer:
            await host.send_str(json.dumps({"type": "register"}))
            registered = await receive(host, "registered")
            await viewer.send_str(json.dumps({"type": "join", "id": registered["id"], "pin": registered["pin"]}))
            ticket = (await receive(viewer, "waiting_approval"))["telemetry"]
            return ticket["ref"], ticket["token"]


def report(ref, token, timeline_entries=0):
    """A viewer report in the layout the server checks, compact, about 9 KB with 2000 entries."""
    body = {"schema": 1, "reportId": "0123456789abcdef0123456789abcdef", "sessionRef": ref, "token": token,
            "side": "viewer", "client": "native", "appVersion": "1.0.0", "build": "abc1234",
            "platform": {"os": "linux"}, "funnel": {"outcome": "ok"}, "quality": {"durationS": 1},
            "end": {"by": "user"}, "timeline": list(range(timeline_entries))}
    return json.dumps(body, separators=(",", ":")).encode()


async def post_in_parts(port, body, pause=0.3):
    """POST the body over one TCP connection in two writes with a pause between; the status."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    head = ("POST /api/telemetry HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)).encode()
    half = len(body) // 2
    writer.write(head + body[:half])
    await writer.drain()
    await asyncio.sleep(pause)
    writer.write(body[half:])
    await writer.drain()
    status_line = await asyncio.wait_for(reader.readline(), WAIT)
    writer.close()
    return int(status_line.split()[1])


async def post(session, port, body):
    async with session.post("http://127.0.0.1:%d/api/telemetry" % port, data=body,
                            headers={"Content-Type": "application/json"}) as r:
        return r.status, await r.text()


async def test_reports(session, port):
    async with session.get("http://127.0.0.1:%d/test/reports" % port) as r:
        return await r.json()


class ReportEndpointTest(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess("--test-hooks")

    def tearDown(self):
        self.server.stop()

    def run_async(self, coroutine):
        return asyncio.run(asyncio.wait_for(coroutine, 120))

    def test_a_report_in_two_parts_is_taken_once(self):
        async def scenario():
            port = self.server.port
            ref, token = await viewer_ticket(port)
            body = report(ref, token, 2000)
            self.assertGreater(len(body), 9000)
            self.assertEqual(await post_in_parts(port, body), 204)
            async with aiohttp.ClientSession() as session:
                status, text = await post(session, port, body)  # the same ticket again
                self.assertEqual(status, 403, text)
                reports = await test_reports(session, port)
            self.assertEqual(len(reports["accepted"]), 1)
        self.run_async(scenario())

    def test_refused_reports_are_counted_not_hoarded(self):
        async def scenario():
            port = self.server.port
            body = report("no-such-ref", "no-such-token", 2000)
            async with aiohttp.ClientSession() as session:
                for _ in range(200):
                    status, _ = await post(session, port, body)
                    self.assertEqual(status, 403)
                reports = await test_reports(session, port)
            self.assertEqual(reports["refusedCount"], 200)
            self.assertLessEqual(len(reports["refused"]), 64)
            self.assertEqual(reports["accepted"], [])
        self.run_async(scenario())

    def test_every_malformed_body_gets_400_or_422(self):
        async def scenario():
            port = self.server.port
            ref, token = await viewer_ticket(port)
            good = json.loads(report(ref, token))
            def altered(**fields):
                return json.dumps(dict(good, **fields), separators=(",", ":")).encode()
            cases = [
                ("deep arrays", b"[" * 8000 + b"]" * 8000, 400),
                ("deep objects", b'{"a":' * 2000 + b"1" + b"}" * 2000, 400),
                ("deep inside a report", altered(timeline=[]).replace(b'"timeline":[]',
                                                                       b'"timeline":' + b"[" * 5000 + b"]" * 5000), 400),
                ("not JSON", b"{report", 400),
                ("not UTF-8", b'{"a":"\xff\xfe"}', 400),
                ("empty", b"", 400),
                ("an array", b"[1,2]", 422),
                ("a text", b'"report"', 422),
                ("a list as the ticket", altered(sessionRef=[ref]), 422),
                ("an object as the token", altered(token={"t": token}), 422),
                ("a number as the ticket", altered(sessionRef=7), 422),
                ("an array where an object belongs", altered(platform=[1, 2]), 422),
                ("pairs where an object belongs", altered(funnel=[["outcome", "ok"]]), 422),
                ("an object as the side", altered(side={"a": 1}), 422),
            ]
            async with aiohttp.ClientSession() as session:
                for what, body, expected in cases:
                    status, text = await post(session, port, body)
                    self.assertEqual(status, expected, "%s: %s" % (what, text))
                # The ticket was not used up by any of them.
                status, text = await post(session, port, report(ref, token))
                self.assertEqual(status, 204, text)
        self.run_async(scenario())


if __name__ == "__main__":
    unittest.main()
