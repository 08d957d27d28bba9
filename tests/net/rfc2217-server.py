#!/usr/bin/env python3
"""An RFC 2217 server made of pyserial's PortManager, a peer for the network tests.

    rfc2217-server.py DEVICE PORT [ADDRESS]

Serves the serial device (a pseudo-terminal) on ADDRESS:PORT (127.0.0.1 by default) to one
client at a time and prints "listening" once it accepts. A pseudo-terminal has no modem lines:
DTR and RTS requests are taken and ignored, as a device server in front of a three-wire line does.
"""
import select
import socket
import sys
import termios

import serial
import serial.rfc2217


class ThreeWireSerial(serial.Serial):
    """A port whose modem lines are not there: setting them does nothing, and the inputs read
    as off."""

    def _update_dtr_state(self):
        pass

    def _update_rts_state(self):
        pass

    cts = dsr = ri = cd = property(lambda self: False)

    def _reconfigure_port(self, force_update=False):
        # A pseudo-terminal has no line to frame: it refuses parity with EINVAL, having applied
        # the rest.
        try:
            super()._reconfigure_port(force_update)
        except termios.error:
            pass


class Connection:
    """The socket as PortManager writes to it."""

    def __init__(self, client):
        self.client = client

    def write(self, data):
        self.client.sendall(data)


def serve(port, client):
    manager = serial.rfc2217.PortManager(port, Connection(client))
    while True:
        ready, _, _ = select.select([client, port.fileno()], [], [], 1.0)
        if port.fileno() in ready:
            data = port.read(port.in_waiting or 1)
            if data:
                client.sendall(b"".join(manager.escape(data)))
        if client in ready:
            data = client.recv(1024)
            if not data:
                return
            port.write(b"".join(manager.filter(data)))


def main():
    device, number = sys.argv[1], int(sys.argv[2])
    address = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    port = ThreeWireSerial(device, timeout=0)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, number))
    listener.listen(1)
    print("listening", flush=True)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            serve(port, client)
        except OSError as error:
            print(f"connection ended: {error}", file=sys.stderr, flush=True)
        finally:
            client.close()


if __name__ == "__main__":
    main()
