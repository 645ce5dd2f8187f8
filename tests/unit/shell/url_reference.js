// Reads one input a line ("x" and the input's bytes in hex) and prints, a line each, how Node's
// URL class reads it: null for a refusal, else protocol, href, hostname and port.
"use strict";
const fs = require("node:fs");

// Bytes that are not UTF-8 read as U+FFFD, and a leading BOM stays, as in our parser.
const decoder = new TextDecoder("utf-8", { ignoreBOM: true });

// Node's URL class predates "^" joining the path percent-encode set (2025); any "^" left in the
// printed path of an http(s) address is one the standard encodes.
function href(url) {
  if (url.protocol !== "http:" && url.protocol !== "https:") return url.href;
  const start = url.href.indexOf("/", url.protocol.length + 2);
  const rest = url.href.slice(start + url.pathname.length);
  return url.href.slice(0, start) + url.pathname.replaceAll("^", "%5E") + rest;
}

const answers = [];
for (const line of fs.readFileSync(0, "latin1").split("\n")) {
  if (!line.startsWith("x")) continue;
  const text = decoder.decode(Buffer.from(line.slice(1), "hex"));
  let answer = null;
  try {
    const url = new URL(text);
    answer = { protocol: url.protocol, href: href(url), hostname: url.hostname, port: url.port };
  } catch {
    answer = null;
  }
  answers.push(JSON.stringify(answer));
}
process.stdout.write(answers.map((a) => a + "\n").join(""));
