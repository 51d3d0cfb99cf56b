"""Command line: serve, or administer a state folder."""

import argparse
import json
import os
import signal
import sys
import threading

from . import invite as invite_code
from .server import FAULTS, LISTEN_HOST, RequestLog, Server, parse_fault
from .state import ADMIN_TOOL, DEFAULT_INVITE_TTL, DEFAULT_PAGE_SIZE, Refused, State

USAGE = """\
tovarn-test-server --state DIR [--listen 127.0.0.1:PORT] [--name NAME]
                   [--invite USER[:admin]]... [--invite-ttl SECONDS] [--page-size N]
                   [--log FILE] [--fault SWITCH[=VALUE]]... [--exit-on-stdin-eof]
tovarn-test-server admin --state DIR COMMAND [ARGS]
"""

ADMIN_HELP = """\
commands:
  key                              print the server's public key
  rotate-key                       make a new static key and print its public key
  name NAME                        set the server's name
  add-user NAME [--admin]          add a user
  rename-user NAME NEW_NAME        rename a user
  set-role NAME admin|member       set a user's role
  disable NAME | enable NAME       refuse or admit a user's devices
  remove-user NAME                 remove a user with devices and data
  allow KEY USER/DEVICE            admit a device key (the user is added when missing)
  revoke USER/DEVICE               remove a device
  invite USER[:admin] [--address ADDR] [--ttl SECONDS]
                                   print an invite code (the user is added when missing)
  request-replace                  ask the devices to replace the shared key
  add-shared-key                   add a generation to the server's own shared keys
  clear-shared-keys                forget every generation of the server's own shared keys
  faults [SWITCH[=VALUE]...]       set the fault switches to exactly these (none: clear)
  dump                             print the state as JSON
fault switches: """ + ", ".join(sorted(FAULTS))


def _listen_port(text):
    host, sep, port = text.rpartition(":")
    if not sep or host != LISTEN_HOST or not port.isdigit() or int(port) > 65535:
        raise argparse.ArgumentTypeError(
            f"{text}: the test server listens on {LISTEN_HOST} only (127.0.0.1:PORT)")
    return int(port)


def _user_role(text):
    name, _, role = text.partition(":")
    if role not in ("", "admin", "member"):
        raise argparse.ArgumentTypeError(f"{text}: write USER or USER:admin")
    return name, role or "member"


def _fault(text):
    try:
        return parse_fault(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from exc


def serve(argv):
    parser = argparse.ArgumentParser(prog="tovarn-test-server", usage=USAGE)
    parser.add_argument("--state", required=True)
    parser.add_argument("--listen", type=_listen_port, default=0, metavar="127.0.0.1:PORT")
    parser.add_argument("--name")
    parser.add_argument("--invite", type=_user_role, action="append", default=[])
    parser.add_argument("--invite-ttl", type=float, default=DEFAULT_INVITE_TTL)
    parser.add_argument("--page-size", type=int, default=DEFAULT_PAGE_SIZE)
    parser.add_argument("--log")
    parser.add_argument("--fault", type=_fault, action="append", default=[])
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    args = parser.parse_args(argv)
    if args.page_size < 1:
        parser.error("--page-size must be at least 1")

    state = State(args.state)
    if args.name is not None:
        state.set_setting("server_name", args.name)
    state.set_faults(dict(args.fault))
    log_path = args.log or os.path.join(args.state, "requests.jsonl")
    server = Server(state, RequestLog(log_path), args.page_size, args.invite_ttl)
    port = server.bind(args.listen)
    address = f"{LISTEN_HOST}:{port}"
    state.set_setting("address", address)

    public_key = state.public_key()
    invites = []
    for user, role in args.invite:
        secret, expires = state.invite_as_admin_tool(user, role, args.invite_ttl)
        code = invite_code.make_code(address, public_key, state.server_name(), secret)
        invites.append({"user": user, "role": role, "code": code, "expires": expires})
    line = {"address": address, "host": LISTEN_HOST, "port": port,
            "public_key": public_key.hex(), "other_key": state.public_key(other=True).hex(),
            "name": state.server_name(), "state": os.path.abspath(args.state),
            "log": os.path.abspath(log_path), "pid": os.getpid(), "invites": invites}
    if invites:
        line["invite"] = invites[0]["code"]
    # Whoever reads the line may signal at once: be ready for it first.
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    print(json.dumps(line), flush=True)
    if args.exit_on_stdin_eof:
        def watch_stdin():
            while os.read(0, 4096):
                pass
            stop.set()
        threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    stop.wait()
    server.close()
    # Connection threads may sit in a read; end without waiting for them (every
    # transaction is committed or not at all, and the log is flushed line by line).
    sys.stdout.flush()
    os._exit(0)


def admin(argv):
    parser = argparse.ArgumentParser(prog="tovarn-test-server admin", epilog=ADMIN_HELP,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--state", required=True)
    parser.add_argument("command")
    parser.add_argument("args", nargs="*")
    parser.add_argument("--admin", action="store_true")
    parser.add_argument("--address")
    parser.add_argument("--ttl", type=float, default=DEFAULT_INVITE_TTL)
    args = parser.parse_args(argv)
    state = State(args.state)
    words = args.args

    def need(count):
        if len(words) != count:
            parser.error(f"{args.command} takes {count} argument(s)")

    def user_device(text):
        user, sep, device = text.partition("/")
        if not sep:
            parser.error(f"{text}: write USER/DEVICE")
        return user, device

    try:
        command = args.command
        if command == "key":
            need(0)
            print(state.public_key().hex())
        elif command == "rotate-key":
            need(0)
            print(state.rotate_static_key().hex())
        elif command == "name":
            need(1)
            state.set_setting("server_name", words[0])
        elif command == "add-user":
            need(1)
            state.add_user(words[0], "admin" if args.admin else "member", ADMIN_TOOL)
        elif command == "rename-user":
            need(2)
            state.rename_user(words[0], words[1])
        elif command == "set-role":
            need(2)
            if words[1] not in ("admin", "member"):
                parser.error("the role is admin or member")
            state.set_role(words[0], words[1], keep_an_admin=False)
        elif command in ("disable", "enable"):
            need(1)
            state.set_disabled(words[0], command == "disable", keep_an_admin=False)
        elif command == "remove-user":
            need(1)
            state.remove_user(words[0], keep_an_admin=False)
        elif command == "allow":
            need(2)
            try:
                key = bytes.fromhex(words[0])
            except ValueError:
                key = b""
            if len(key) != 32:
                parser.error("the key is 64 hex digits")
            user, device = user_device(words[1])
            state.add_user(user, "admin" if args.admin else "member", ADMIN_TOOL,
                           must_be_new=False)
            state.allow(user, key, device, ADMIN_TOOL)
        elif command == "revoke":
            need(1)
            state.revoke_as_admin_tool(*user_device(words[0]))
        elif command == "invite":
            need(1)
            user, role = _user_role(words[0])
            address = args.address or state.setting("address")
            if not address:
                parser.error("the server has not listened yet: give --address")
            secret, _ = state.invite_as_admin_tool(user, role, args.ttl)
            print(invite_code.make_code(address, state.public_key(), state.server_name(),
                                        secret))
        elif command == "request-replace":
            need(0)
            state.request_replace()
        elif command == "add-shared-key":
            need(0)
            print(state.add_shared_key())
        elif command == "clear-shared-keys":
            need(0)
            state.clear_shared_keys()
        elif command == "faults":
            try:
                state.set_faults(dict(parse_fault(word) for word in words))
            except ValueError as exc:
                parser.error(str(exc))
        elif command == "dump":
            need(0)
            print(json.dumps(state.dump(), indent=1, sort_keys=True))
        else:
            parser.error(f"unknown command {command}")
    except Refused as exc:
        print(f"error: {exc}", file=sys.stderr)
        return 1
    finally:
        state.close()
    return 0


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "admin":
        return admin(argv[1:])
    return serve(argv)
