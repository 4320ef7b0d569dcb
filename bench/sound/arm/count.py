#!/usr/bin/env python3
# count.py BIN MODE [N]: ARM instructions per sample of the FM engines' sample
# path and everything it calls, from qemu-arm's exec log limited to those
# functions. Setup runs the same code, so the run with N = 0 is subtracted.
# Copy the binary before rebuilding it while a count runs.
import re, subprocess, sys
b, mode = sys.argv[1], sys.argv[2]
n = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
syms = {}
for line in subprocess.run(['arm-linux-gnueabi-nm', '-S', b], capture_output=True, text=True).stdout.split('\n'):
    p = line.split()
    if len(p) == 4 and p[2] in 'tTwW': syms[p[3]] = (int(p[0], 16), int(p[1], 16))
dis = subprocess.run(['arm-linux-gnueabi-objdump', '-d', b], capture_output=True, text=True).stdout
funcs = {}
cur = None
for line in dis.split('\n'):
    m = re.match(r'^[0-9a-f]+ <(.*)>:$', line)
    if m: cur = m.group(1); funcs[cur] = []; continue
    m = re.search(r'\sbl\s+[0-9a-f]+ <([^>+]+)', line)
    if m and cur: funcs[cur].append(m.group(1))
roots = [s for s in syms if 'NextSample' in s]
seen, todo = set(), list(roots)
while todo:
    f = todo.pop()
    if f in seen or f not in syms: continue
    seen.add(f); todo += funcs.get(f, [])
ranges = ','.join('0x%x+0x%x' % syms[f] for f in sorted(seen))
def lines(k):
    p = subprocess.run(['qemu-arm', '-singlestep', '-d', 'exec,nochain', '-dfilter', ranges, '-D', '/dev/stderr', './' + b, mode, str(k)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return p.stderr.count(b'\n')
print('%s mode %s: %.1f instructions/sample (%s)' % (b, mode, (lines(n) - lines(0)) / n, ' '.join(sorted(seen)) if '-v' in sys.argv else ''))
