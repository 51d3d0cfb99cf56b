"""The Noise layer against the published XX vector, and the prologue's part in it."""

import json
import os
import unittest

from tovarn_peer import noise
from tovarn_peer.channel import PROLOGUE

VECTOR = os.path.join(os.path.dirname(__file__), "data", "xx_25519_chachapoly_blake2s.json")


def load_vector():
    with open(VECTOR, encoding="utf-8") as f:
        vectors = json.load(f)["vectors"]
    (vector,) = [v for v in vectors
                 if v["protocol_name"] == "Noise_XX_25519_ChaChaPoly_BLAKE2s"]
    return vector


class VectorTest(unittest.TestCase):
    def test_replays_the_published_vector_in_both_roles(self):
        v = load_vector()
        h = bytes.fromhex
        initiator = noise.HandshakeState(True, h(v["init_static"]), h(v["init_prologue"]),
                                         h(v["init_ephemeral"]))
        responder = noise.HandshakeState(False, h(v["resp_static"]), h(v["resp_prologue"]),
                                         h(v["resp_ephemeral"]))
        transport = None
        for index, message in enumerate(v["messages"]):
            payload, expected = h(message["payload"]), h(message["ciphertext"])
            from_initiator = index % 2 == 0
            if index < 3:
                writer, reader = (initiator, responder) if from_initiator else (responder, initiator)
                self.assertEqual(writer.write_message(payload), expected, f"message {index}")
                self.assertEqual(reader.read_message(expected), payload, f"message {index}")
                continue
            if transport is None:
                self.assertTrue(initiator.finished and responder.finished)
                self.assertEqual(initiator.handshake_hash.hex(), v["handshake_hash"])
                self.assertEqual(responder.handshake_hash.hex(), v["handshake_hash"])
                self.assertEqual(initiator.rs, noise.public_key(h(v["resp_static"])))
                self.assertEqual(responder.rs, noise.public_key(h(v["init_static"])))
                transport = {True: initiator.transport(), False: responder.transport()}
            send = transport[from_initiator][0]
            receive = transport[not from_initiator][1]
            self.assertEqual(send.encrypt(b"", payload), expected, f"message {index}")
            self.assertEqual(receive.decrypt(b"", expected), payload, f"message {index}")

    def test_a_forged_transport_message_does_not_open(self):
        a = noise.HandshakeState(True, noise.generate_secret(), PROLOGUE)
        b = noise.HandshakeState(False, noise.generate_secret(), PROLOGUE)
        b.read_message(a.write_message())
        a.read_message(b.write_message())
        b.read_message(a.write_message())
        ciphertext = bytearray(a.transport()[0].encrypt(b"", b"hello"))
        ciphertext[0] ^= 1
        with self.assertRaises(noise.NoiseError):
            b.transport()[1].decrypt(b"", bytes(ciphertext))


class PrologueTest(unittest.TestCase):
    def test_the_prologue_is_the_eight_bytes_tovarn_1(self):
        self.assertEqual(PROLOGUE, bytes.fromhex("544f5641524e2f31"))

    def test_different_prologues_fail_at_the_second_message(self):
        a = noise.HandshakeState(True, noise.generate_secret(), b"TOVARN/0")
        b = noise.HandshakeState(False, noise.generate_secret(), PROLOGUE)
        b.read_message(a.write_message())
        with self.assertRaises(noise.NoiseError):
            a.read_message(b.write_message())


if __name__ == "__main__":
    unittest.main()
