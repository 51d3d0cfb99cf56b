"""The binary record codec: little-endian integers, length-prefixed bytes and texts,
option tags and counted lists, with no self-description on the wire.

Each field kind is an object with encode(out, value) and decode(reader); records are
dicts built from (name, kind) lists, tagged unions are dicts with a "kind" member.
"""

import struct


class DecodeError(Exception):
    """Bytes that do not form the expected value."""


class Reader:
    def __init__(self, data):
        self.data = memoryview(bytes(data))
        self.pos = 0

    @property
    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n > self.remaining:
            raise DecodeError(
                f"unexpected end of input: needed {n} bytes, {self.remaining} left")
        out = bytes(self.data[self.pos:self.pos + n])
        self.pos += n
        return out

    def finish(self):
        if self.remaining:
            raise DecodeError(f"{self.remaining} trailing bytes after the value")


class _Int:
    def __init__(self, size, fmt):
        self.size, self.fmt = size, fmt

    def encode(self, out, value):
        out += struct.pack(self.fmt, value)

    def decode(self, reader):
        return struct.unpack(self.fmt, reader.take(self.size))[0]


U8 = _Int(1, "<B")
U32 = _Int(4, "<I")
U64 = _Int(8, "<Q")


class _Bool:
    def encode(self, out, value):
        out.append(1 if value else 0)

    def decode(self, reader):
        byte = reader.take(1)[0]
        if byte > 1:
            raise DecodeError(f"invalid bool byte {byte:#04x}")
        return byte == 1


BOOL = _Bool()


class Fixed:
    def __init__(self, size):
        self.size = size

    def encode(self, out, value):
        if len(value) != self.size:
            raise ValueError(f"expected {self.size} bytes, got {len(value)}")
        out += value

    def decode(self, reader):
        return reader.take(self.size)


class _Bytes:
    def encode(self, out, value):
        if len(value) > 0xFFFFFFFF:
            raise ValueError("encoded length exceeds u32::MAX")
        out += struct.pack("<I", len(value))
        out += value

    def decode(self, reader):
        return reader.take(U32.decode(reader))


BYTES = _Bytes()


class _Str:
    def encode(self, out, value):
        BYTES.encode(out, value.encode("utf-8"))

    def decode(self, reader):
        raw = BYTES.decode(reader)
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError as exc:
            raise DecodeError("string is not valid UTF-8") from exc


STR = _Str()


class Option:
    def __init__(self, inner):
        self.inner = inner

    def encode(self, out, value):
        if value is None:
            out.append(0)
        else:
            out.append(1)
            self.inner.encode(out, value)

    def decode(self, reader):
        tag = reader.take(1)[0]
        if tag == 0:
            return None
        if tag == 1:
            return self.inner.decode(reader)
        raise DecodeError(f"invalid option tag {tag:#04x}")


class List:
    def __init__(self, inner):
        self.inner = inner

    def encode(self, out, values):
        U32.encode(out, len(values))
        for value in values:
            self.inner.encode(out, value)

    def decode(self, reader):
        count = U32.decode(reader)
        return [self.inner.decode(reader) for _ in range(count)]


class Pair:
    def __init__(self, first, second):
        self.first, self.second = first, second

    def encode(self, out, value):
        self.first.encode(out, value[0])
        self.second.encode(out, value[1])

    def decode(self, reader):
        return (self.first.decode(reader), self.second.decode(reader))


class Record:
    """Fields back to back in the given order; the value is a dict of them."""

    def __init__(self, fields):
        self.fields = fields

    def encode(self, out, value):
        for name, kind in self.fields:
            kind.encode(out, value[name])

    def decode(self, reader):
        return {name: kind.decode(reader) for name, kind in self.fields}


class Enum:
    """A u8 that names one of a few values."""

    def __init__(self, type_name, names):
        self.type_name = type_name
        self.names = names

    def encode(self, out, value):
        out.append(self.names.index(value))

    def decode(self, reader):
        byte = reader.take(1)[0]
        if byte >= len(self.names):
            raise DecodeError(f"unknown variant tag {byte} for {self.type_name}")
        return self.names[byte]


class Tagged:
    """A u8 variant tag, then that variant's fields; the value is a dict with "kind"."""

    def __init__(self, type_name, variants):
        self.type_name = type_name
        self.variants = variants  # list of (tag, name, fields)
        self.by_tag = {tag: (name, Record(fields)) for tag, name, fields in variants}
        self.by_name = {name: (tag, Record(fields)) for tag, name, fields in variants}

    def encode(self, out, value):
        tag, record = self.by_name[value["kind"]]
        out.append(tag)
        record.encode(out, value)

    def decode(self, reader):
        tag = reader.take(1)[0]
        if tag not in self.by_tag:
            raise DecodeError(f"unknown variant tag {tag} for {self.type_name}")
        name, record = self.by_tag[tag]
        value = record.decode(reader)
        value["kind"] = name
        return value

    def encode_message(self, value):
        out = bytearray()
        self.encode(out, value)
        return bytes(out)

    def decode_message(self, data):
        reader = Reader(data)
        value = self.decode(reader)
        reader.finish()
        return value

    def tag_of(self, name):
        return self.by_name[name][0]
