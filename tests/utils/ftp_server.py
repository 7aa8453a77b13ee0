"""FTP servers on 127.0.0.1 for the client and cache tests.

  ftp_server.py script SCENARIO LOG   one scripted session with a chosen fault;
                                      every command line received goes to LOG
  ftp_server.py serve ROOT            a real server (python3-pyftpdlib) giving
                                      anonymous read and write access to ROOT

Both bind a free port, print it on the first line of standard output and stop
by themselves (the scripted one after its session, both after 60 s at most).
"""
import os
import signal
import socket
import sys
import time

PAYLOAD = b"chr1\t100\t200\trs1\n" * 20
BIG = b"x" * 10000


def scripted(scenario, log_path):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    print(srv.getsockname()[1], flush=True)
    ctrl, _ = srv.accept()
    rfile = ctrl.makefile("rb")
    log = open(log_path, "ab", buffering=0)
    data_srv = None
    active = None

    def send(text):
        ctrl.sendall(text.encode() + b"\r\n")

    if scenario == "longline":
        send("220 " + "x" * 2000)
    else:
        send("220-Welcome to the scripted server")
        send("220 Ready")
    while True:
        line = rfile.readline(4096)
        if not line:
            break
        log.write(line)
        cmd = line.strip().split(b" ", 1)[0].upper()
        if cmd == b"USER":
            send("331 Password please")
        elif cmd == b"PASS":
            send("230 Logged in")
        elif cmd == b"CWD":
            send("250 Directory changed")
        elif cmd == b"TYPE":
            send("200 Type set")
        elif cmd == b"PWD":
            send('257 "/" is the current directory')
        elif cmd == b"PASV":
            data_srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            data_srv.bind(("127.0.0.1", 0))
            data_srv.listen(1)
            port = data_srv.getsockname()[1]
            if scenario == "pasvother":
                send("227 Entering Passive Mode (127,0,0,2,%d,%d)" % (port >> 8, port & 255))
            else:
                send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port >> 8, port & 255))
        elif cmd == b"PORT":
            n = [int(v) for v in line.strip().split(b" ", 1)[1].split(b",")]
            active = ("%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5])
            send("200 PORT command successful")
        elif cmd == b"NLST":
            # Another host connects first; the client must take only ours
            send("150 Here comes the listing")
            intruder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            intruder.bind(("127.0.0.2", 0))
            intruder.connect(active)
            intruder.sendall(b"intruder.txt\r\n")
            data = socket.create_connection(active, timeout=5)
            data.sendall(b"f.txt\r\n")
            data.close()
            time.sleep(0.2)
            intruder.close()
            send("226 Listing sent")
        elif cmd == b"RETR":
            if scenario == "550":
                send("550 No such file")
                continue
            data_srv.settimeout(5)
            data, _ = data_srv.accept()
            send("150 Opening data connection")
            if scenario == "stall":
                data.sendall(PAYLOAD[:10])
                time.sleep(8)
            elif scenario == "big":
                data.sendall(BIG)
            else:
                data.sendall(PAYLOAD)
            data.close()
            if scenario == "nofinal":
                send("451 Local error in processing")
            else:
                send("226 Transfer complete")
        elif cmd == b"QUIT":
            send("221 Bye")
            break
        else:
            send("502 Not implemented")
    ctrl.close()


def serve(root):
    import logging
    import warnings
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
    logging.getLogger("pyftpdlib").setLevel(logging.CRITICAL)
    # Write access is what the upload test needs
    warnings.simplefilter("ignore")
    auth = DummyAuthorizer()
    auth.add_anonymous(root, perm="elradfmw")
    handler = FTPHandler
    handler.authorizer = auth
    # Longer than one line allows: the greeting comes as a two-line 220 reply
    handler.banner = "Test server of the reference-data cache, anonymous access to a scratch folder"
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(timeout=0.2, handle_exit=True)


if __name__ == "__main__":
    signal.alarm(60)
    if sys.argv[1] == "script":
        scripted(sys.argv[2], sys.argv[3])
    else:
        serve(sys.argv[2])
    os._exit(0)
