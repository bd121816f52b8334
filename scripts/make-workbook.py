#!/usr/bin/python3
"""Writes Velmora's text workbook from a tab-separated text table.

Usage: make-workbook.py TABLE.tsv OUTPUT.xls [SHEET]

The workbook has one sheet (default "English") whose first row names the columns;
every further row is one text: number (a number cell), key, where it is used, text.
Lines of the table that are empty or start with "#" are skipped.
"""
import sys

import xlwt


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__)
    table, output = argv[1], argv[2]
    sheet_name = argv[3] if len(argv) == 4 else "English"
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet(sheet_name)
    for column, name in enumerate(("Number", "Key", "Used for", "Text")):
        sheet.write(0, column, name)
    row = 1
    with open(table, encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            number, key, used, text = line.split("\t")
            sheet.write(row, 0, int(number))
            sheet.write(row, 1, key)
            sheet.write(row, 2, used)
            sheet.write(row, 3, text)
            row += 1
    book.save(output)


if __name__ == "__main__":
    main(sys.argv)
