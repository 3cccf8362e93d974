"""A Python reading of the topology daemon's wire formats, written apart from the daemon
so that tests compare two independent readings: daemon packets (packet, bodies), the
daemon-module messages (nim), the client socket records (client) and the shared-memory
segments (shm). Standard library only."""
