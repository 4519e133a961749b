// Parses each HTML file named on the command line with parse5, a parser that follows the HTML
// standard's tokenizer and tree builder exactly, and prints one JSON object: file -> the parse
// errors it reported (code, line, column), none for a clean page.
import { readFileSync } from "node:fs";
import { parse } from "parse5";

const result = {};
for (const file of process.argv.slice(2)) {
  const errors = [];
  parse(readFileSync(file, "utf8"), {
    onParseError: (e) => errors.push({ code: e.code, line: e.startLine, col: e.startCol }),
  });
  result[file] = errors;
}
process.stdout.write(JSON.stringify(result));
