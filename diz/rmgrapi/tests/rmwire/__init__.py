"""rmwire: the daemon-RM protocol read from its layouts alone, for tests: message streams,
packet heads, target and error records, every command record, response and
notification, built from keyword fields and decoded back into dicts. Host byte order
(little-endian); offsets inside a packet count from its start; NONE is "none"."""
from .wire import *  # noqa: F401,F403
