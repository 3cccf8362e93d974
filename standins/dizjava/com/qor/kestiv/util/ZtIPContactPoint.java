package com.qor.kestiv.util;

/** The daemon of a host named by name or address, at a port (0: the service's). */
public class ZtIPContactPoint extends ZtContactPoint {
    private final String name;
    private final int port;

    public ZtIPContactPoint(String name, int port) {
        super(0);
        this.name = name;
        this.port = port;
    }

    public ZtIPContactPoint(String name) {
        this(name, 0);
    }

    public String getName() {
        return name;
    }

    public int getPort() {
        return port;
    }
}
