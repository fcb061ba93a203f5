"""Reads a report file with the standard library's own parser of its format and
prints what the parser saw as one JSON document, so tests can check that a report
is valid for real readers and carries the cells unchanged.

usage: parse_report.py csv|json|xml|html FILE [CSV_DELIMITER]
A parse error ends the program with exit code 2 and the error on stderr."""
import csv
import html.parser
import json
import sys
import xml.etree.ElementTree as ET


def parse_csv(path, delimiter):
    with open(path, newline="", encoding="utf-8-sig") as f:
        return {"rows": [row for row in csv.reader(f, delimiter=delimiter, strict=True)]}


def parse_json(path):
    with open(path, "rb") as f:
        raw = f.read()
    if raw.startswith(b"\xef\xbb\xbf"):
        raise ValueError("JSON file starts with a byte-order mark")
    return json.loads(raw.decode("utf-8"))


def element(e):
    children = [element(c) for c in e]
    out = {"tag": e.tag, "attrib": dict(e.attrib)}
    if children:
        out["children"] = children
    else:
        out["text"] = e.text or ""
    return out


def parse_xml(path):
    return element(ET.parse(path).getroot())


class TableParser(html.parser.HTMLParser):
    VOID = {"meta", "br", "img", "hr", "link", "input"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.errors = []
        self.title = None
        self.charset = None
        self.doctype = None
        self.tables = []
        self.text = None

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "meta":
            self.charset = attrs.get("charset")
        if tag not in self.VOID:
            self.stack.append(tag)
        if tag == "table":
            self.tables.append({"id": attrs.get("id"), "caption": None, "rows": []})
        elif tag == "tr":
            self.tables[-1]["rows"].append({"class": attrs.get("class"), "cells": []})
        elif tag in ("td", "th", "caption", "title"):
            self.text = ""

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.errors.append("unexpected </%s> with %r open" % (tag, self.stack))
            return
        self.stack.pop()
        if tag in ("td", "th"):
            self.tables[-1]["rows"][-1]["cells"].append({"kind": tag, "text": self.text})
        elif tag == "caption":
            self.tables[-1]["caption"] = self.text
        elif tag == "title":
            self.title = self.text
        if tag in ("td", "th", "caption", "title"):
            self.text = None

    def handle_data(self, data):
        if self.text is not None:
            self.text += data


def parse_html(path):
    with open(path, "rb") as f:
        raw = f.read()
    if raw.startswith(b"\xef\xbb\xbf"):
        raise ValueError("HTML file starts with a byte-order mark")
    p = TableParser()
    p.feed(raw.decode("utf-8"))
    p.close()
    if p.stack:
        p.errors.append("left open: %r" % p.stack)
    return {"doctype": p.doctype, "charset": p.charset, "title": p.title, "tables": p.tables,
            "errors": p.errors}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    try:
        if kind == "csv":
            result = parse_csv(path, sys.argv[3] if len(sys.argv) > 3 else ",")
        elif kind == "json":
            result = parse_json(path)
        elif kind == "xml":
            result = parse_xml(path)
        elif kind == "html":
            result = parse_html(path)
        else:
            raise ValueError("unknown format " + kind)
    except Exception as e:  # the test wants the reason, not a traceback
        print("%s: %s" % (type(e).__name__, e), file=sys.stderr)
        sys.exit(2)
    json.dump(result, sys.stdout, ensure_ascii=True)


main()
