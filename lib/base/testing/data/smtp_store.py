"""aiosmtpd handler for the tests: stores every message it receives.

Run as: python3 smtp_store.py FOLDER
The server takes a free port on 127.0.0.1 itself and prints it as the first line on
standard output, so no other program can take the port between its choice and its
use. Each message becomes FOLDER/NNN.eml (the bytes as received) and FOLDER/NNN.json
(envelope, decoded headers, MIME structure, text body, attachments, defects),
the JSON written last and renamed into place, so a reader never sees half of it.

PELL_SMTP_CERT and PELL_SMTP_KEY name a certificate and its key (PEM): the server
then offers STARTTLS and requires it. PELL_SMTP_AUTH "user:password" makes it ask
for that login (over TLS only). The summary says whether the message came over TLS
and as which user.
"""
import asyncio
import ssl
import base64
import email
import json
import os
import sys
from email import policy

from aiosmtpd.smtp import SMTP, AuthResult


class StoreHandler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    @classmethod
    def from_cli(cls, parser, *args):
        return cls(args[0])

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%03d" % self.count)
        raw = envelope.original_content
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        msg = email.message_from_bytes(raw, policy=policy.default)
        body = None
        attachments = []
        defects = [str(d) for d in msg.defects]
        for part in msg.walk():
            defects += [str(d) for d in part.defects]
            if part.is_multipart():
                continue
            if part.get_content_disposition() == "attachment":
                attachments.append({
                    "filename": part.get_filename(),
                    "content_type": part.get_content_type(),
                    "data": base64.b64encode(part.get_payload(decode=True)).decode("ascii"),
                })
            elif body is None and part.get_content_type() == "text/plain":
                body = part.get_content()
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "headers": [[k, str(v)] for k, v in msg.items()],
            "structure": [p.get_content_type() for p in msg.walk()],
            "body": body,
            "attachments": attachments,
            "defects": defects,
            "tls": session.ssl is not None,
            "login": session.auth_data.decode("utf-8") if isinstance(session.auth_data, bytes) else None,
        }
        with open(base + ".tmp", "w", encoding="utf-8") as f:
            json.dump(summary, f, ensure_ascii=False)
        os.rename(base + ".tmp", base + ".json")
        return "250 OK"


def main():
    handler = StoreHandler(sys.argv[1])
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    options = {}
    cert, key = os.environ.get("PELL_SMTP_CERT"), os.environ.get("PELL_SMTP_KEY")
    if cert and key:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        options.update(tls_context=context, require_starttls=True)
    login = os.environ.get("PELL_SMTP_AUTH")
    if login:
        user, password = login.split(":", 1)

        def authenticate(server, session, envelope, mechanism, data):
            ok = data.login == user.encode() and data.password == password.encode()
            return AuthResult(success=ok, handled=False, auth_data=data.login if ok else None)

        options.update(authenticator=authenticate, auth_required=True)
    server = loop.run_until_complete(loop.create_server(lambda: SMTP(handler, **options), "127.0.0.1", 0))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
