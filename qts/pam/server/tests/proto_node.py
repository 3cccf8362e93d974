"""The client side of tpsv_proto_node, the test program that runs one daemon's protocol
on one network: a command is a line, its answer the lines up to "ok"."""
import json
import subprocess


class ProtoNode:
    def __init__(self, driver, log=subprocess.DEVNULL, name='node'):
        self.name = name
        self.p = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                  text=True, bufsize=1)

    def cmd(self, line):
        """(packets sent as bytes, names of the later parts' calls, numInvalidMesg, state);
        the packets the node delivered to itself are in self.local afterwards."""
        self.p.stdin.write(line + '\n')
        self.p.stdin.flush()
        sent, calls, invalid, state = [], [], None, None
        self.local = []
        while True:
            out = self.p.stdout.readline()
            if not out:
                raise RuntimeError(f'{self.name} ended on "{line[:60]}"')
            word, _, rest = out.rstrip('\n').partition(' ')
            if word == 'ok':
                return sent, calls, invalid, state
            if word == 'sent':
                sent.append(bytes.fromhex(rest))
            elif word == 'local':
                self.local.append(bytes.fromhex(rest))
            elif word == 'call':
                calls.append(rest)
            elif word == 'invalid':
                invalid = int(rest)
            elif word == 'state':
                state = json.loads(rest)
            else:
                raise RuntimeError(f'{self.name}: {out.strip()}')

    def state(self):
        return self.cmd('state')[3]

    def quit(self):
        """The program's exit status."""
        self.p.stdin.write('quit\n')
        self.p.stdin.close()
        return self.p.wait(timeout=30)
