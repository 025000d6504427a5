#!/usr/bin/python3
"""A pyftpdlib FTP server on loopback for tests, one user with write rights.

--drop-after N: every retrieval sends N bytes, then the server process ends,
dropping the data and the control connection mid-file.
--short-after N: every retrieval sends N bytes and then reports success.
--rate N: data connections send at most N bytes a second.
--upload-rate N: data connections receive at most N bytes a second.
--refuse-stor SUFFIX: uploads of names ending with SUFFIX are refused (550).
--refuse-retr SUFFIX: downloads of names ending with SUFFIX are refused (550).
--no-size: SIZE is answered 502, as by servers that lack it.
--truncate-stor N: every upload is reported complete but only its first N
bytes are kept.
--one-session: a log-on while another session is logged on is answered 421
(the server then closes that control connection).
--hide-in-first-list PREFIX: the first listing that would show names starting
with PREFIX leaves them out, as if they were stored just after it; later
listings show them.
--refuse-mkd: every MKD is answered 550, as a server that does not let the
user make folders does.
--refuse-list NAME: listing a folder named NAME is answered
"550 Listing refused."
--drop-on-list NAME: listing a folder named NAME ends the server process,
dropping the control connection.
--mute-list NAME: listing a folder named NAME is never answered.
--time-out-on-list LOG: a listing ends every other session that has
retrieved a file with "421 Timeout." and closes its control connection, as a
server's idle time-out ends a client's retrieving session while it waits
between two searches (each of which lists first); the client meets the 421
at its next command.  A line is appended to the file LOG for each.
--ignore-quit: QUIT is never answered and the session stays open until the
client closes it, as a server that has stopped reading a session behaves.

Symbolic links below the root list as pyftpdlib lists them, like most Unix
servers: "lrwxrwxrwx ... name -> target" with the length of the link's text;
RETR, SIZE and CWD follow them to their target.

An upload onto a file without write permission bits is refused with 550,
also when the server runs as root (who could write it anyway).

Active-mode data connections work around a pyftpdlib 1.5.x fault: the
connector that hands its socket to the data handler is closed once more when
its session ends or the next PORT comes, and then unregisters from the poller
whatever connection has since been given the same descriptor number; that
session then never answers again (a client waits its whole time-out for the
reply to QUIT).
"""
import argparse
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import ActiveDTP, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class Cut:
    """Wraps a file producer: stops after `limit` bytes."""

    def __init__(self, inner, limit, die):
        self.inner, self.limit, self.die, self.sent = inner, limit, die, 0

    def more(self):
        if self.sent >= self.limit:
            if self.die:
                os._exit(0)  # every connection drops with the process
            return b""
        chunk = self.inner.more()[: self.limit - self.sent]
        self.sent += len(chunk)
        return chunk

    def close(self):
        if hasattr(self.inner, "close"):
            self.inner.close()


class HandOffActiveDTP(ActiveDTP):
    """An active-mode connector that lets go of its socket once connected."""

    def handle_connect(self):
        super().handle_connect()
        # The socket (and its descriptor) belongs to the data handler now;
        # a later close of this connector must not touch it.
        self._closed = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--drop-after", type=int)
    p.add_argument("--short-after", type=int)
    p.add_argument("--rate", type=int)
    p.add_argument("--upload-rate", type=int)
    p.add_argument("--refuse-stor")
    p.add_argument("--refuse-retr")
    p.add_argument("--truncate-stor", type=int)
    p.add_argument("--no-size", action="store_true")
    p.add_argument("--one-session", action="store_true")
    p.add_argument("--hide-in-first-list")
    p.add_argument("--refuse-mkd", action="store_true")
    p.add_argument("--refuse-list")
    p.add_argument("--drop-on-list")
    p.add_argument("--mute-list")
    p.add_argument("--ignore-quit", action="store_true")
    p.add_argument("--time-out-on-list")
    a = p.parse_args()
    sessions = []
    hidden_once = []

    class HidingFS(AbstractedFS):
        def listdir(self, path):
            names = super().listdir(path)
            if a.hide_in_first_list and not hidden_once:
                kept = [n for n in names if not n.startswith(a.hide_in_first_list)]
                if len(kept) != len(names):
                    hidden_once.append(path)
                    return kept
            return names

    authorizer = DummyAuthorizer()
    authorizer.add_user(a.user, a.password, a.root, perm="elradfmwMT")
    limit = a.drop_after if a.drop_after is not None else a.short_after

    class Handler(FTPHandler):
        use_sendfile = False
        active_dtp = HandOffActiveDTP
        abstracted_fs = HidingFS

        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            if cmd == "RETR" and limit is not None:
                data = Cut(data, limit, a.drop_after is not None)
            return super().push_dtp_data(data, isproducer, file, cmd)

        def handle(self):
            sessions.append(self)
            return super().handle()

        def close(self):
            if self in sessions:
                sessions.remove(self)
            return super().close()

        def ftp_USER(self, line):
            if a.one_session and any(s is not self and s.authenticated for s in sessions):
                self.respond("421 Another session is logged on.")
                self.close_when_done()
                return None
            return super().ftp_USER(line)

        def ftp_RETR(self, file):
            if a.refuse_retr and file.endswith(a.refuse_retr):
                self.respond("550 Refused by the test server.")
                return None
            self.retrieved = True
            return super().ftp_RETR(file)

        def time_out_retrieving_sessions(self):
            for s in list(sessions):
                if s is not self and getattr(s, "retrieved", False):
                    s.retrieved = False
                    s.respond("421 Timeout.")
                    s.close_when_done()
                    with open(a.time_out_on_list, "a") as log:
                        log.write("timed out\n")

        def listing_stopped(self, path):
            """True when the listing of path is refused or never answered."""
            name = os.path.basename(os.path.normpath(path))
            if name == a.drop_on_list:
                os._exit(0)  # every connection drops with the process
            if name == a.refuse_list:
                self.respond("550 Listing refused.")
                return True
            return name == a.mute_list

        def listing(self, path, list_it):
            if self.listing_stopped(path):
                return None
            if a.time_out_on_list:
                self.time_out_retrieving_sessions()
            return list_it(path)

        def ftp_LIST(self, path):
            return self.listing(path, super().ftp_LIST)

        def ftp_NLST(self, path):
            return self.listing(path, super().ftp_NLST)

        def ftp_MLSD(self, path):
            return self.listing(path, super().ftp_MLSD)

        def ftp_MKD(self, path):
            if a.refuse_mkd:
                self.respond("550 Refused by the test server.")
                return None
            return super().ftp_MKD(path)

        def ftp_QUIT(self, line):
            if a.ignore_quit:
                return None
            return super().ftp_QUIT(line)

        def ftp_SIZE(self, path):
            if a.no_size:
                self.respond("502 Command not implemented.")
                return None
            return super().ftp_SIZE(path)

        def ftp_STOR(self, file, mode="w"):
            if a.refuse_stor and file.endswith(a.refuse_stor):
                self.respond("550 Refused by the test server.")
                return None
            if os.path.isfile(file) and not os.stat(file).st_mode & 0o222:
                self.respond("550 %s: write-protected." % os.path.basename(file))
                return None
            return super().ftp_STOR(file, mode)

        def on_file_received(self, file):
            # Runs before the next command is read, so every later listing
            # already shows the cut size.
            if a.truncate_stor is not None and os.path.getsize(file) > a.truncate_stor:
                os.truncate(file, a.truncate_stor)

    Handler.authorizer = authorizer
    if a.rate or a.upload_rate:
        class Throttled(ThrottledDTPHandler):
            write_limit = a.rate or 0
            read_limit = a.upload_rate or 0
        Handler.dtp_handler = Throttled
    server = FTPServer(("127.0.0.1", a.port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
