"""A real SMTP server on loopback for the mail sender's tests (aiosmtpd, run by the test).

Usage: mail_smtpd.py <dir> <mode> [options]
  mode: plain | starttls | starttls-optional | implicit
  --login-only       offer AUTH LOGIN only
Certificates are read from <dir>/cert.pem and <dir>/key.pem. The listening port is written to
<dir>/port once the server accepts connections. Every delivered message becomes
<dir>/msg_<n>.json: envelope, login, whether the session ran over TLS, the raw bytes, and the
message as a mail reader decodes it (headers, body, attachments).
Recipients refused on purpose: "busy@..." gets 451, "nobody@..." gets 550.
"""

import asyncio
import base64
import email
import email.policy
import json
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER = b"mailer"
PASSWORD = b"s3cret pass"


class Handler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("busy@"):
            return "451 4.3.0 Mailbox busy, try later"
        if address.startswith("nobody@"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        body_part = message.get_body(preferencelist=("plain",))
        attachments = []
        for part in message.iter_attachments():
            attachments.append(
                {
                    "filename": part.get_filename(),
                    "content_type": part.get_content_type(),
                    "bytes": base64.b64encode(part.get_payload(decode=True)).decode(),
                }
            )
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.auth_data.decode() if isinstance(session.auth_data, bytes) else None,
            "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
            "raw": raw.decode("ascii", errors="replace"),
            "subject": str(message["subject"]),
            "from": str(message["from"]),
            "to": str(message["to"]),
            "date": str(message["date"]),
            "mime_version": str(message["mime-version"]),
            "content_type": body_part.get_content_type() if body_part is not None else None,
            "charset": body_part.get_content_charset() if body_part is not None else None,
            "body": body_part.get_content() if body_part is not None else None,
            "attachments": attachments,
        }
        self.count += 1
        path = os.path.join(self.folder, "msg_%d.json" % self.count)
        with open(path + ".tmp", "w") as out:
            json.dump(record, out)
        os.rename(path + ".tmp", path)
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD:
        return AuthResult(success=True, auth_data=auth_data.login)
    return AuthResult(success=False, handled=False)


async def main():
    # Refused handshakes are expected in the tests; their tracebacks are only noise.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    folder, mode = sys.argv[1], sys.argv[2]
    login_only = "--login-only" in sys.argv[3:]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    handler = Handler(folder)

    def factory():
        options = dict(
            hostname="mail.corvanta.test",
            authenticator=authenticator,
            auth_require_tls=False,
            auth_exclude_mechanism=["PLAIN"] if login_only else None,
        )
        if mode in ("starttls", "starttls-optional"):
            options["tls_context"] = context
            options["require_starttls"] = mode == "starttls"
        return SMTP(handler, **options)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, "127.0.0.1", 0, ssl=context if mode == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(folder, "port.tmp"), "w") as out:
        out.write(str(port))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    async with server:
        await server.serve_forever()


asyncio.run(main())
