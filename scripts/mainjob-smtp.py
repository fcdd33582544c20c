"""The main job's mail server: delivers every message it receives into a Maildir.

Run as: python3 mainjob-smtp.py MAILDIR
It takes a free port on 127.0.0.1 itself and prints it as the first line on standard
output, so no other program can take the port between its choice and its use.
"""
import asyncio
import sys

from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import SMTP


def main():
    handler = Mailbox(sys.argv[1])
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(lambda: SMTP(handler), "127.0.0.1", 0))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
