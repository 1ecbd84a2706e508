"""A system log for a test: listens on the datagram socket SOCKET (made
here) and appends each line it hears, ended by a line end, to LOG, until it
is killed.
    system_log_listener.py SOCKET LOG"""
import socket
import sys

listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
listener.bind(sys.argv[1])
with open(sys.argv[2], "ab", buffering=0) as out:
    while True:
        out.write(listener.recv(65536) + b"\n")
