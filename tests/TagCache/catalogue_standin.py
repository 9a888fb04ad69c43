# Local stand-in for the Moviora catalogue and the MediaNet store REST
# service, on 127.0.0.1 with a port the system picks (printed as "port N").
# Argument: the folder it serves. Every request line is appended to
# requests.log there. With cert.pem and key.pem in the folder it speaks TLS.
#   /<file>          the file (genres.xml, <genre>.xml, ...); 404 when missing
#   /hang            stalls without answering
#   /slow/<file>     the first 64 bytes of the file, then stalls
#   /big             2 MB of text
#   /?method=...     the store: ApiKey must equal the file apikey, and a
#                    "signature" must be the HMAC-MD5 (file signkey) of the
#                    query text before "&signature="; answers tracks.xml
import hashlib, hmac, http.server, os, ssl, sys, time, urllib.parse

root = sys.argv[1]

def read(name):
    with open(os.path.join(root, name), 'rb') as f:
        return f.read()

class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def answer(self, status, body, length=True):
        self.send_response(status)
        self.send_header('Content-Type', 'application/xml')
        if length:
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
            self.wfile.flush()
        except Exception:
            pass

    def do_GET(self):
        with open(os.path.join(root, 'requests.log'), 'a') as log:
            log.write(self.path + '\n')
        path, _, query = self.path.partition('?')
        if path == '/hang':
            time.sleep(60)
            return
        if path == '/big':
            return self.answer(200, b'<song>x</song>' * 150000)
        if path.startswith('/slow/'):
            self.send_response(200)
            self.end_headers()
            self.wfile.write(read(path[6:])[:64])
            self.wfile.flush()
            time.sleep(60)
            return
        if path == '/' and query:
            body, sep, signature = query.partition('&signature=')
            fields = urllib.parse.parse_qs(body, keep_blank_values=True)
            if fields.get('ApiKey') != [read('apikey').decode()]:
                return self.answer(403, b'<error>key</error>')
            if sep:
                expected = hmac.new(read('signkey'), body.encode(), hashlib.md5).hexdigest()
                if signature != expected:
                    return self.answer(403, b'<error>signature</error>')
            return self.answer(200, read('tracks.xml'))
        name = urllib.parse.unquote(path.lstrip('/'))
        if '/' in name or not os.path.isfile(os.path.join(root, name)):
            return self.answer(404, b'<html>not found</html>')
        return self.answer(200, read(name))

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
server.daemon_threads = True
if os.path.exists(os.path.join(root, 'cert.pem')):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(root, 'cert.pem'), os.path.join(root, 'key.pem'))
    server.socket = context.wrap_socket(server.socket, server_side=True)
print('Serving on 127.0.0.1 port', server.server_address[1], flush=True)
server.serve_forever()
