"""Writes benchmark game files: make_game_files.py <folder> <MiB in all> <file count>.

Files spread over 100 folders; each is part text-like (compresses well), part noise
(does not), like game data.
"""
import os
import random
import sys

root, mb, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
words = [("w%d" % i).encode() for i in range(4000)]
per_file = mb * 1024 * 1024 // files
for i in range(files):
    d = os.path.join(root, "dir%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    size = rng.randint(per_file // 2, per_file * 3 // 2)
    text = b" ".join(rng.choice(words) for _ in range(size // 8))[: size * 2 // 3]
    with open(os.path.join(d, "file%04d.dat" % i), "wb") as f:
        f.write(text)
        f.write(os.urandom(size - len(text)))
