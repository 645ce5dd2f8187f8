"""A stand-in for an instance of another user: it holds the lock and listens on the instance
socket in FOLDER as user UID. The socket is bound as root first, so that it can also sit in a
folder of ours. Prints "ready", then "got N" for each connection, N being the bytes it was sent,
and answers like a real instance when it was sent anything.

Usage: foreign_instance.py FOLDER UID
"""

import contextlib
import fcntl
import os
import socket
import sys

IDENTIFIER = "com.murraworks.desktop"


def main():
    folder, uid = sys.argv[1], int(sys.argv[2])
    lock = open(os.path.join(folder, IDENTIFIER + ".lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    path = os.path.join(folder, IDENTIFIER + ".sock")
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    os.setgid(uid)
    os.setuid(uid)
    server.listen(8)  # the listener's credentials are taken here
    print("ready", flush=True)
    while True:
        peer, _ = server.accept()
        peer.settimeout(30)
        data = b""
        with contextlib.suppress(OSError):
            while chunk := peer.recv(65536):
                data += chunk
            if data:
                peer.sendall(b"1")
        peer.close()
        print(f"got {len(data)}", flush=True)


if __name__ == "__main__":
    main()
