#!/usr/bin/python3
"""The far side of the interop test, written with aiortc (an implementation nobody here wrote).

offer:  makes a "chat" channel and the offer, takes the answer, sends messages of several sizes,
        checks that each comes back unchanged, then prints "ok".
answer: takes an offer, answers, and echoes every message on every channel it is given.
Signaling is one line each way on stdin/stdout: "offer <sdp>" / "answer <sdp>", line breaks as '|'.
Only 127.0.0.1 is used and no STUN server.
"""
import asyncio
import sys

import aioice.ice

# aioice leaves loopback out of its host addresses; the test runs on loopback only.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription  # noqa: E402

SIZES = [0, 1, 1200, 16000, 65536]


def pattern(size, seed):
    return bytes((seed + i * 13 + (i >> 7)) & 0xFF for i in range(size))


def flat(sdp):
    return sdp.replace("\r\n", "|").replace("\n", "|")


def unflat(line):
    return line.replace("|", "\r\n")


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def read_line():
    return (await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)).rstrip("\n")


async def offer():
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    channel = pc.createDataChannel("chat")
    expected = {pattern(size, i) for i, size in enumerate(SIZES)}
    done = asyncio.Event()

    @channel.on("open")
    def on_open():
        say("open chat")
        for i, size in enumerate(SIZES):
            channel.send(pattern(size, i))

    @channel.on("message")
    def on_message(message):
        if isinstance(message, bytes) and message in expected:
            expected.discard(message)
            if not expected:
                say("ok")
                done.set()
        else:
            say("bad echo of %d bytes" % len(message))

    await pc.setLocalDescription(await pc.createOffer())
    say("offer " + flat(pc.localDescription.sdp))
    line = await read_line()
    if not line.startswith("answer "):
        say("no answer")
        return
    await pc.setRemoteDescription(RTCSessionDescription(unflat(line[7:]), "answer"))
    try:
        await asyncio.wait_for(done.wait(), 20)
    except asyncio.TimeoutError:
        say("timeout")
    await read_line()  # "quit"
    await pc.close()


async def answer():
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))

    @pc.on("datachannel")
    def on_channel(channel):
        say("open " + channel.label)

        @channel.on("message")
        def on_message(message):
            channel.send(message)

    line = await read_line()
    if not line.startswith("offer "):
        say("no offer")
        return
    await pc.setRemoteDescription(RTCSessionDescription(unflat(line[6:]), "offer"))
    await pc.setLocalDescription(await pc.createAnswer())
    say("answer " + flat(pc.localDescription.sdp))
    await read_line()  # "quit"
    await pc.close()


if __name__ == "__main__":
    asyncio.run(offer() if sys.argv[1:] == ["offer"] else answer())
