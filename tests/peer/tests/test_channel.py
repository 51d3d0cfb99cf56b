"""Frames and channel messages over a socket pair, without a server."""

import socket
import struct
import threading
import unittest

from tovarn_peer import channel as ch
from tovarn_peer import noise


def channel_pair(prologue=ch.PROLOGUE):
    a, b = socket.socketpair()
    server_secret = noise.generate_secret()
    result = {}

    def respond():
        responder = ch.Responder(b, server_secret)
        try:
            responder.read_first()
            b.sendall(responder.second_frame())
            result["server"] = responder.read_third()
        except ch.ChannelError as exc:
            result["error"] = exc

    thread = threading.Thread(target=respond)
    thread.start()
    try:
        client = ch.initiate(a, noise.generate_secret(), prologue=prologue)
    except BaseException:
        a.close()
        thread.join()
        b.close()
        raise
    thread.join()
    return client, result.get("server"), a, b


class ChannelTest(unittest.TestCase):
    def setUp(self):
        self.client, self.server, self.a, self.b = channel_pair()

    def tearDown(self):
        self.a.close()
        self.b.close()

    def test_a_100_byte_body_is_one_frame_of_4_plus_120(self):
        frames = self.client.encrypt_frames(b"x" * 100)
        self.assertEqual(len(frames), 1)
        self.assertEqual(struct.unpack("<I", frames[0][:4])[0], 120)
        self.assertEqual(len(frames[0]), 124)

    def test_piece_boundaries(self):
        self.assertEqual(len(self.client.encrypt_frames(b"x" * 65515)), 1)
        frames = self.client.encrypt_frames(b"x" * 65516)
        self.assertEqual([len(f) - 4 for f in frames], [65535, 17])

    def test_a_mebibyte_crosses_both_ways(self):
        body = bytes(range(256)) * 4096
        threading.Thread(target=self.client.send, args=(body,)).start()
        self.assertEqual(self.server.receive(), body)
        self.assertGreater(self.server.frames_received, 16)
        threading.Thread(target=self.server.send, args=(body[::-1],)).start()
        self.assertEqual(self.client.receive(), body[::-1])

    def test_an_empty_body_is_the_header_alone(self):
        self.client.send(b"")
        self.assertEqual(self.server.receive(), b"")

    def test_a_clean_end_between_messages_is_no_message(self):
        self.a.shutdown(socket.SHUT_WR)
        self.assertIsNone(self.server.receive())

    def test_an_end_inside_a_message_is_truncated(self):
        frames = self.client.encrypt_frames(b"x" * 70000)
        self.a.sendall(frames[0])
        self.a.shutdown(socket.SHUT_WR)
        with self.assertRaises(ch.Truncated):
            self.server.receive()

    def test_a_first_chunk_of_three_bytes(self):
        self.a.sendall(ch.frame(self.client.send_cipher.encrypt(b"", b"abc")))
        with self.assertRaisesRegex(ch.ProtocolViolation, "shorter than the length header"):
            self.server.receive()

    def test_chunks_longer_than_the_header(self):
        first = struct.pack("<I", 10) + b"x" * 6
        self.a.sendall(ch.frame(self.client.send_cipher.encrypt(b"", first))
                       + ch.frame(self.client.send_cipher.encrypt(b"", b"y" * 6)))
        with self.assertRaisesRegex(ch.ProtocolViolation, "longer than its length header"):
            self.server.receive()

    def test_a_frame_over_65535_bytes_is_refused(self):
        self.a.sendall(struct.pack("<I", 65536))
        with self.assertRaises(ch.FrameTooLarge):
            self.server.receive()

    def test_a_message_over_64_mib_is_refused_before_sending(self):
        with self.assertRaises(ch.MessageTooLarge):
            self.client.encrypt_frames(b"\x00" * (64 * 1024 * 1024 + 1))


class PrologueTest(unittest.TestCase):
    def test_another_prologue_fails_the_handshake(self):
        with self.assertRaises(ch.ChannelError):
            channel_pair(prologue=b"TOVARN/2")


if __name__ == "__main__":
    unittest.main()
