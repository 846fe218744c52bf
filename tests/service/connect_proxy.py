#!/usr/bin/python3
"""A minimal HTTPS proxy (HTTP CONNECT tunnels) for tests: prints "READY port=<port> pid=<pid>" once it
listens and appends each tunnel's target ("host:port") as one line to the log file.
Usage: connect_proxy.py <log file>"""
import os
import select
import socket
import sys
import threading


def pipe(client, target):
    sockets = [client, target]
    while True:
        ready, _, _ = select.select(sockets, [], [], 30)
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (target if s is client else client).sendall(data)


def serve(client, log):
    try:
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
        method, target, _ = head.split(b"\r\n", 1)[0].decode().split(" ", 2)
        if method != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        with open(log, "a") as out:
            out.write(target + "\n")
        host, port = target.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        pipe(client, upstream)
        upstream.close()
    except OSError:
        pass
    finally:
        client.close()


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"READY port={listener.getsockname()[1]} pid={os.getpid()}", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, sys.argv[1]), daemon=True).start()


if __name__ == "__main__":
    main()
