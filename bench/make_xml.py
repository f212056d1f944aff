#!/usr/bin/env python3
"""Writes an XML document of about SIZE_MB megabytes for the XML benchmark: many elements with attributes, three
namespaces (a default one among them), Czech text, references and comments. Usage: make_xml.py SIZE_MB OUT"""
import sys

size = int(float(sys.argv[1]) * 1024 * 1024)
with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write('<catalog xmlns="urn:example:catalog" xmlns:p="urn:example:price" xmlns:x="urn:example:extra" '
              'version="2026.1">\n')
    written, i = 0, 0
    while written < size:
        i += 1
        chunk = (f'  <item id="i{i:07d}" p:currency="CZK" x:flag="{"yes" if i % 2 else "no"}" name="Položka {i}">'
                 f'<title xml:lang="cs">Název &amp; popis položky {i}</title>'
                 f'<p:price p:vat="21" p:net="{i * 7 % 1000}.50">{i * 13 % 10000}.45</p:price>'
                 f'<x:note kind="plain">Příliš žluťoučký kůň úpěl ďábelské ódy &lt;{i}&gt;</x:note>'
                 f'{"<!-- every tenth -->" if i % 10 == 0 else ""}<empty/></item>\n')
        out.write(chunk)
        written += len(chunk.encode("utf-8"))
    out.write('</catalog>\n')
