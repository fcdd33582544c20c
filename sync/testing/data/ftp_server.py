# An FTP server for the tests: one account with a password on a folder.
# Usage: ftp_server.py FOLDER USER PASSWORD
# The server takes a free port on 127.0.0.1 itself and prints it as the first line on
# standard output, so no other program can take the port between its choice and its use.
# PELL_FTP_PERM names the account's rights (pyftpdlib letters; default all), so a
# test can refuse deletions. PELL_FTP_TLS names a PEM file holding a certificate
# and its key: the server then offers AUTH TLS and refuses a login without it.
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    folder, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, folder, perm=os.environ.get("PELL_FTP_PERM", "elradfmwMT"))
    handler = FTPHandler
    tls = os.environ.get("PELL_FTP_TLS")
    if tls:
        from pyftpdlib.handlers import TLS_FTPHandler
        handler = TLS_FTPHandler
        handler.certfile = tls
        handler.tls_control_required = True
        handler.tls_data_required = True
    handler.authorizer = authorizer
    handler.permit_privileged_ports = True
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
