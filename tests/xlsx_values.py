"""What openpyxl sees in a workbook written by `kts to-xlsx`, as JSON on
standard output: the sheet names in order, and each sheet's rows of cells
(strings as they are, numbers as repr() of their float, empty cells null).

Exit status 77 when openpyxl cannot be imported, so that the test can skip.
"""
import json
import sys

try:
    import openpyxl
except ImportError as e:
    print(e, file=sys.stderr)
    sys.exit(77)


def cell(value):
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return repr(float(value))
    return value


def main():
    book = openpyxl.load_workbook(sys.argv[1], read_only=True)
    out = {"sheets": book.sheetnames, "cells": {}}
    for sheet in book.worksheets:
        out["cells"][sheet.title] = [[cell(v) for v in row]
                                     for row in sheet.iter_rows(values_only=True)]
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
