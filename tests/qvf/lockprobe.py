# lockprobe.py FILE : prints the medium lock another program holds on FILE:
# "exclusive", "shared" or "none". Asks the kernel (F_GETLK over the whole
# file) without taking a lock; it sees the tool's own lock natively and the
# one Wine's server places for LockFileEx.
import fcntl
import os
import struct
import sys

fd = os.open(sys.argv[1], os.O_RDONLY)
try:
    # struct flock: l_type, l_whence, l_start, l_len, l_pid (native layout).
    probe = struct.pack("@hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
    answer = fcntl.fcntl(fd, fcntl.F_GETLK, probe)
finally:
    os.close(fd)
kind = struct.unpack("@hhqqi4x", answer)[0]
print({fcntl.F_WRLCK: "exclusive", fcntl.F_RDLCK: "shared"}.get(kind, "none"))
