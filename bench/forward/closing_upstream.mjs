// A Korva stand-in over TLS (HTTP/1.1) that closes each connection on its own, without saying so
// in its answer: right after the answer, or a while after it.
//   node closing_upstream.mjs <port> <cert.pem> <key.pem> <close-after-ms>
import { readFileSync } from "node:fs";
import { createServer } from "node:tls";

const [port, cert, key, closeAfter] = process.argv.slice(2);
const body = JSON.stringify({ status: "ok", items: [1, 2, 3] });
const answer =
  `HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`;

const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (socket) => {
  let pending = "";
  let timer = null;
  socket.on("data", (chunk) => {
    pending += chunk.toString("latin1");
    let end;
    while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
      pending = pending.slice(end + 4);
      socket.write(answer);
      clearTimeout(timer);
      timer = setTimeout(() => socket.end(), Number(closeAfter));
    }
  });
  socket.on("error", () => {});
});
server.listen(Number(port), "127.0.0.1", () => console.log("ready"));
