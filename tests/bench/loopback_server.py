# Serves a directory over plain HTTP on 127.0.0.1 for the benchmarks, until it is killed.
# The body goes out through sendfile(2), so that the server is not what limits the clients.
#
#   python3 tests/bench/loopback_server.py <directory> <port>
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        outputfile.flush()
        self.connection.sendfile(source)


handler = functools.partial(Handler, directory=sys.argv[1])
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), handler).serve_forever()
