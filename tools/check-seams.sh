#!/usr/bin/env bash
# Fails when code in platform/ calls the file system or the network directly
# instead of through its seams (platform/file/ZoFileSys.h,
# platform/net/ZoSocketSys.h), where tests can fail the calls.
set -euo pipefail
cd "$(dirname "$0")/.."
calls='open|openat|creat|close|read|write|pread|pwrite|readv|writev|lseek|fsync|fdatasync'
calls+='|ftruncate|truncate|fstat|stat|lstat|fstatat|flock|fcntl|rename|renameat|unlink|unlinkat'
calls+='|mkdir|mkdirat|rmdir|opendir|fdopendir|readdir|closedir|statvfs|fstatvfs|realpath'
calls+='|access|chmod|fchmod|chown|link|symlink|readlink|mkstemp|mkdtemp|dup|dup2|fopen'
calls+='|socket|connect|bind|listen|accept|accept4|poll|select|send|sendto|sendmsg|recv'
calls+='|recvfrom|recvmsg|setsockopt|getsockopt|shutdown|getaddrinfo|freeaddrinfo'
calls+='|getpid|gettid|geteuid|getuid'
seams='^platform/(file/ZoFileSys|net/ZoSocketSys)\.cc$'
status=0
while IFS= read -r file; do
  [[ "$file" =~ $seams ]] && continue
  # The code base writes a call to a C library function as `::name(`, which
  # tells it from our own methods of the same name (CZoUTFOSAPI::stat).
  if hits=$(grep -nE "(^|[^A-Za-z0-9_])::($calls)\(" "$file" |
    grep -vE '^\s*[0-9]+:\s*//'); then
    echo "$hits" | sed "s|^|$file:|"
    status=1
  fi
done < <(git ls-files 'platform/*.cc' 'platform/*.h')
if [ "$status" != 0 ]; then
  echo "system calls outside the seams: route them through ZoFileSys or ZoSocketSys"
fi
exit "$status"
