# An FTP server for the monitor's tests: one account with a password on a folder.
# Usage: ftp_server.py PORT FOLDER USER PASSWORD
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
    port, folder, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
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
    server = FTPServer(("127.0.0.1", port), handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
