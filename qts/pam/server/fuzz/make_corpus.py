#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets of this directory. tpsv_catalog_text_fuzz:
the texts of the catalog source that have conversions (as gencat reads them, escapes
resolved; one of each signature) and a few hostile conversions. tpsv_machines_fuzz:
machines lists with every kind of line, keyword and error. Run from this directory.
"""
import os
import re

ESC = {'n': '\n', 't': '\t', '\\': '\\', '"': '"'}


def unescape(t):
    return re.sub(r'\\(.)', lambda m: ESC.get(m.group(1), m.group(1)), t)


def main():
    out = 'corpus/catalog_text'
    os.makedirs(out, exist_ok=True)
    seeds, seen = [], set()
    with open('../msg/tpsv.msg', encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line and not line.startswith('$'):
                text = unescape(line.partition(' ')[2])
                shape = tuple(re.findall(r'%\d+\$[-0-9.]*[a-z]+', text))
                if shape and shape not in seen:
                    seen.add(shape)
                    seeds.append(text)
    seeds += ['%n%n%n', '%1$s %d', '%*1$s', '%4097d', '%1$*2$.*3$ld', '%65$s', '%hhhd', '%', '%%%',
              '%2$s %2$d', '%m %lc %Lf %ls']
    for i, s in enumerate(sorted(set(seeds))):
        with open(os.path.join(out, f'seed{i:04d}'), 'wb') as f:
            f.write(s.encode('utf-8'))


HEADER = '*InstanceNumber=7\n*configId=1\n'
NETS = ('Network Name ring_a\nNetwork Type ip\n1 en0 10.0.0.1\n2 en0 10.0.0.2\n'
        'Network Name ring_b\n1 en1 10.0.1.1 tty0\n3 en1 localhost\n')
KEYWORDS = ('TS_Frequency=2\nTS_Sensitivity=4\nTS_FixedPriority=30\nTS_LogLength=5000\n'
            '*!TS_PinText\n*!TS_PinData\n*!TS_PinStack\n*!TS_PinText\n*!TS_realm=CLUSTER\n'
            '*!TS_environment=PELMORAN\n*!TS_EnableIPAT\n*!TS_MigrateToTamrix\n*!TS_MIRVA_version=2\n'
            '*!TpSvSeCStatus=on\n*!TpSvSeCStatus=maybe\n*!TS_realm=NOWHERE\n')
NETWORK_KEYWORDS = ('*!TS_Frequency=3\n*!TS_Sensitivity=5\n*!NIM_parameters=-l 3\n'
                    '*!NIM_pathname=/usr/lib/zt-test/nimstub\n*!NIM_Src_Routing=0\n'
                    '*!NIM_adapter_name=fast\n*!NIM_adapter_pathname=/bin/fast\n'
                    '*!NIM_adapter_parameters=-x\n*!Local_adapter en0 fast\n'
                    '*!Service Address=10.0.0.50\n*!Node of Service Address=2\n'
                    '*!Service Address=ten\n*!Node of Service Address=-2\n')


def machines():
    out = 'corpus/machines'
    os.makedirs(out, exist_ok=True)
    seventeen = ''.join(f'Network Name n{i}\n1 en0 10.1.{i}.1\n' for i in range(17))
    seeds = [
        HEADER + NETS,
        HEADER + KEYWORDS + NETS + NETWORK_KEYWORDS,
        HEADER + 'Network Name a\n1 en0 10.0.0.1\nNetwork Name b\n2 en1 10.0.0.1\n',  # address twice
        HEADER + 'Network Name a\n1 en0 10.0.0.1\n1 en0 10.0.0.2\nNetwork Name a\n',  # node, name twice
        HEADER + 'Network Name a\n2049 en0 10.0.0.1\n1 en0\n1 abcdefgh 10.0.0.1\n1 e again.example\n',
        HEADER + 'Network Name a\n1 en0 no.such.host\n2 en0 -\n3 en0 .\n4 en0 *\n',
        HEADER + '* ' + 'c' * 90 + '\n' + NETS + '4 en1 10.0.1.4',  # overlong, last line unended
        HEADER + seventeen,
        HEADER + 'Network Name ' + 'n' * 60 + '\nNetwork Type ' + 't' * 20 + '\nNetwork Name\n',
        HEADER + '*!TpSvSeCStatus=error\n' + NETS,
        '*configId=1\n' + NETS,
        '*InstanceNumber=4294967296\n*configId=1\n',
        '*InstanceNumber= 3 \n*configId=9\n* only comments\n\n',
        '',
    ]
    for i, s in enumerate(seeds):
        with open(os.path.join(out, f'seed{i:04d}'), 'wb') as f:
            f.write(s.encode())


if __name__ == '__main__':
    main()
    machines()
