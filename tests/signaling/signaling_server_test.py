#!/usr/bin/python3
"""The local signaling server against hostile clients: PIN guessing is limited per client address
and per host ID, host records leave with their socket, silent sockets are dropped, and sockets per
address are limited.

Clients come from several loopback addresses (127.0.0.2, 127.0.0.3, ...) so that the limits of one
address can be told from another's. The server is a child process on a free 127.0.0.1 port, ended
by its pid.
"""

import asyncio
import json
import os
import subprocess
import sys
import time
import unittest

import aiohttp

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "signaling-server",
                      "signaling_server.py")
TOO_MANY = "Too many wrong PINs. Try again in a minute."
INVALID = "Invalid Host ID or PIN"
WAIT = 30  # generous bound for one answer on a loaded machine


class ServerProcess:
    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, SERVER, "--host", "127.0.0.1", "--port", "0", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError("server did not start: %r" % line)
        self.port = int(line.rsplit(":", 1)[1])
        self.url = "ws://127.0.0.1:%d/" % self.port

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Client:
    """One WebSocket from a given loopback address."""

    def __init__(self, session, ws):
        self.session = session
        self.ws = ws

    @classmethod
    async def open(cls, url, address):
        session = aiohttp.ClientSession(connector=aiohttp.TCPConnector(local_addr=(address, 0)))
        try:
            return cls(session, await session.ws_connect(url, timeout=WAIT))
        except BaseException:
            await session.close()
            raise

    async def send(self, **message):
        await self.ws.send_str(json.dumps(message))

    async def receive(self):
        return json.loads(await self.ws.receive_str(timeout=WAIT))

    async def ask(self, **message):
        await self.send(**message)
        return await self.receive()

    async def close(self):
        await self.ws.close()
        await self.session.close()


async def register(url, address="127.0.0.1", **identity):
    host = await Client.open(url, address)
    answer = await host.ask(type="register", **identity)
    assert answer["type"] == "registered", answer
    return host, answer


async def join(url, address, host_id, pin):
    """The answer to one join from a fresh socket at address."""
    viewer = await Client.open(url, address)
    try:
        answer = await viewer.ask(type="join", id=host_id, pin=pin)
        return answer.get("message", answer["type"])
    finally:
        await viewer.close()


def wrong(pin):
    return "%06d" % ((int(pin) + 1) % 1000000)


class SignalingServerTest(unittest.TestCase):
    def run_with_server(self, scenario, *args):
        server = ServerProcess(*args)
        try:
            asyncio.run(asyncio.wait_for(scenario(server.url), 120))
        finally:
            server.stop()

    def test_wrong_pins_are_limited_per_address_and_per_host(self):
        async def scenario(url):
            host, reg = await register(url)
            host_id, pin = reg["id"], reg["pin"]
            # One address: five wrong guesses are answered, then even the right PIN is refused.
            for _ in range(5):
                self.assertEqual(await join(url, "127.0.0.2", host_id, wrong(pin)), INVALID)
            self.assertEqual(await join(url, "127.0.0.2", host_id, pin), TOO_MANY)
            self.assertEqual(await join(url, "127.0.0.2", "999999999", "123456"), TOO_MANY)
            # An honest viewer from another address still gets through (the host ID took 5 of 8).
            self.assertEqual(await join(url, "127.0.0.3", host_id, pin), "waiting_approval")
            self.assertEqual((await host.receive())["type"], "request_connection")
            await host.send(type="reject")
            # Guesses spread over addresses: past eight for one host ID, the addresses that guessed
            # wrong on it wait.
            for address in ("127.0.0.4", "127.0.0.4", "127.0.0.5"):
                self.assertEqual(await join(url, address, host_id, wrong(pin)), INVALID)
            self.assertEqual(await join(url, "127.0.0.5", host_id, pin), TOO_MANY)
            # ... until the window has passed.
            await asyncio.sleep(2.2)
            self.assertEqual(await join(url, "127.0.0.2", host_id, pin), "waiting_approval")
            await host.close()

        self.run_with_server(scenario, "--pin-guesses-per-host", "8", "--pin-guess-window", "2")

    def test_guesses_on_one_host_id_do_not_lock_out_other_addresses(self):
        async def scenario(url):
            host, reg = await register(url)
            host_id, pin = reg["id"], reg["pin"]
            # Two addresses push the host ID past its limit of four ...
            for address in ("127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3"):
                self.assertEqual(await join(url, address, host_id, wrong(pin)), INVALID)
            # ... which turns away both of them, the second though it is within its own limit ...
            self.assertEqual(await join(url, "127.0.0.2", host_id, pin), TOO_MANY)
            self.assertEqual(await join(url, "127.0.0.3", host_id, pin), TOO_MANY)
            # ... while a viewer elsewhere still gets through, only slowed down.
            started = time.monotonic()
            self.assertEqual(await join(url, "127.0.0.4", host_id, pin), "waiting_approval")
            self.assertGreaterEqual(time.monotonic() - started, 0.3)
            self.assertEqual((await host.receive())["type"], "request_connection")
            await host.send(type="reject")
            # A new guesser gets one slowed guess at that ID, then waits like the others.
            self.assertEqual(await join(url, "127.0.0.5", host_id, wrong(pin)), INVALID)
            self.assertEqual(await join(url, "127.0.0.5", host_id, pin), TOO_MANY)
            await host.close()

        self.run_with_server(scenario, "--pin-guesses-per-host", "4", "--pin-guesses-per-address", "3",
                             "--pin-slowdown", "0.3")

    def test_host_records_leave_with_their_socket(self):
        async def scenario(url):
            host, first = await register(url)
            # Registering again on the same socket replaces the record: the old ID is not joinable.
            second = await host.ask(type="register")
            self.assertNotEqual(second["id"], first["id"])
            self.assertEqual(await join(url, "127.0.0.2", first["id"], first["pin"]), INVALID)
            for _ in range(200):
                last = await host.ask(type="register")
            self.assertEqual(await hosts_kept(url), 1)
            # A closed socket leaves no joinable record; its token claims the ID back.
            await host.close()
            self.assertEqual(await join(url, "127.0.0.2", last["id"], last["pin"]), INVALID)
            self.assertEqual(await hosts_kept(url), 0)
            again, claimed = await register(url, id=last["id"], token=last["token"])
            self.assertEqual(claimed["id"], last["id"])
            self.assertEqual(await join(url, "127.0.0.3", claimed["id"], claimed["pin"]), "waiting_approval")
            await again.close()

        self.run_with_server(scenario, "--test-hooks")

    def test_silent_sockets_are_dropped(self):
        async def scenario(url):
            live, live_reg = await register(url)
            reading = asyncio.ensure_future(read_until_closed(live))  # reading answers the pings
            silent, reg = await register(url)  # never reads again, so its pings go unanswered
            viewer = await Client.open(url, "127.0.0.2")
            self.assertEqual((await viewer.ask(type="join", id=reg["id"], pin=reg["pin"]))["type"],
                             "waiting_approval")
            # The silent host is dropped: the viewer waiting for it hears so, and it is not joinable.
            self.assertEqual((await viewer.receive())["type"], "peer_disconnected")
            self.assertEqual(await join(url, "127.0.0.3", reg["id"], reg["pin"]), INVALID)
            self.assertEqual(await hosts_kept(url), 1)
            # A host that answers its pings stays through several of them.
            await asyncio.sleep(3.5)
            self.assertFalse(reading.done())
            self.assertEqual(await join(url, "127.0.0.4", live_reg["id"], live_reg["pin"]), "waiting_approval")
            for c in (live, silent, viewer):
                await c.close()
            await reading

        self.run_with_server(scenario, "--heartbeat", "1", "--test-hooks")

    def test_sockets_per_address_are_limited(self):
        async def scenario(url):
            clients = [await Client.open(url, "127.0.0.7") for _ in range(4)]
            with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
                await Client.open(url, "127.0.0.7")
            self.assertEqual(refused.exception.status, 429)
            other = await Client.open(url, "127.0.0.8")
            await clients.pop().close()
            for _ in range(100):  # the server notices the close a moment later
                try:
                    clients.append(await Client.open(url, "127.0.0.7"))
                    break
                except aiohttp.WSServerHandshakeError:
                    await asyncio.sleep(0.05)
            self.assertEqual(len(clients), 4)
            for c in clients + [other]:
                await c.close()

        self.run_with_server(scenario, "--max-sockets-per-address", "4")


async def read_until_closed(client):
    while (await client.ws.receive()).type not in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSING,
                                                   aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR):
        pass


async def hosts_kept(url):
    async with aiohttp.ClientSession() as session:
        async with session.get(url.replace("ws://", "http://") + "test/hosts") as reply:
            return (await reply.json())["hosts"]


if __name__ == "__main__":
    unittest.main()
