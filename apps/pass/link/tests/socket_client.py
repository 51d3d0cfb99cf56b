"""A client of the hub's socket, written apart from the C++ framing so that it checks it.

Usage: socket_client.py SOCKET STEP...
Each step, in turn:
  send:TEXT       one frame holding TEXT
  header:N        only a length field of N, no payload
  padded:N        a hello request padded with spaces to a frame of exactly N bytes
  recv            read one frame; prints "answer TEXT" and "after SECONDS" (time since the last
                  send), "eof" when the hub closes the connection, or "reset" when it closes
                  it with a request of ours unread
Prints "refused ERRNO-NAME" when the connection cannot be made, and "closed" when a send finds
the connection closed.
"""
import errno
import socket
import struct
import sys
import time


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    path, steps = sys.argv[1], sys.argv[2:]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.connect(path)
    except OSError as e:
        print("refused", errno.errorcode.get(e.errno, e.errno))
        return
    sent_at = time.monotonic()
    try:
        run(sock, steps, sent_at)
    except (BrokenPipeError, ConnectionResetError):
        print("closed")


def run(sock, steps, sent_at):
    for step in steps:
        kind, _, arg = step.partition(":")
        if kind == "send":
            payload = arg.encode()
            sock.sendall(struct.pack("=I", len(payload)) + payload)
            sent_at = time.monotonic()
        elif kind == "header":
            sock.sendall(struct.pack("=I", int(arg)))
            sent_at = time.monotonic()
        elif kind == "padded":
            payload = b'{"type":"hello"}'
            payload += b" " * (int(arg) - len(payload))
            sock.sendall(struct.pack("=I", len(payload)) + payload)
            sent_at = time.monotonic()
        elif kind == "recv":
            try:
                header = read_exactly(sock, 4)
            except ConnectionResetError:
                # The hub closed with bytes of ours unread.
                print("reset")
                continue
            if header is None:
                print("eof")
                continue
            (length,) = struct.unpack("=I", header)
            body = read_exactly(sock, length)
            print("answer", body.decode())
            print("after %.1f" % (time.monotonic() - sent_at))
        else:
            raise SystemExit("unknown step " + step)
        sys.stdout.flush()


main()
