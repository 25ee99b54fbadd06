"""Small workbooks written from Python, each cell of a chosen kind, for the tests of the module.

A sheet is a list of rows; a row a list of cells (``None`` for a row with none):

- ``None``: nothing written there;
- ``int``/``float``: a number (``<v>``), written with ``repr`` so that it reads back exactly;
- ``str``: an inline text;
- ``bool``: a truth value (``t="b"``);
- ``Raw(kind, text)``: ``"n"`` a number as written (``<v>text</v>``), ``"f"`` a formula,
  ``"e"`` an error value, ``"d"`` an ISO date (``t="d"``), ``"date"`` a serial in a cell formatted
  as a date, ``"styled"`` a cell with a format and no value.
"""

import collections
import zipfile
from xml.sax.saxutils import escape

Raw = collections.namedtuple("Raw", "kind text")

_CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>
{sheets}</Types>"""
_SHEET_TYPE = ('<Override PartName="/xl/worksheets/sheet{n}.xml" ContentType="application/'
               'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>\n')
_ROOT_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
</Relationships>"""
_STYLES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/></cellXfs>
</styleSheet>"""
_NS = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
       'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


def _column(c):
    name = ""
    c += 1
    while c:
        c, rest = divmod(c - 1, 26)
        name = chr(65 + rest) + name
    return name


def _cell(ref, value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return '<c r="{}" t="b"><v>{}</v></c>'.format(ref, int(value))
    if isinstance(value, (int, float)):
        return '<c r="{}"><v>{!r}</v></c>'.format(ref, value)
    if isinstance(value, str):
        return '<c r="{}" t="inlineStr"><is><t xml:space="preserve">{}</t></is></c>'.format(
            ref, escape(value))
    kind, text = value
    text = escape(str(text))
    if kind == "n":
        return '<c r="{}"><v>{}</v></c>'.format(ref, text)
    if kind == "f":
        return '<c r="{}"><f>{}</f></c>'.format(ref, text)
    if kind == "e":
        return '<c r="{}" t="e"><v>{}</v></c>'.format(ref, text)
    if kind == "d":
        return '<c r="{}" t="d"><v>{}</v></c>'.format(ref, text)
    if kind == "date":
        return '<c r="{}" s="1"><v>{}</v></c>'.format(ref, text)
    if kind == "styled":
        return '<c r="{}" s="1"/>'.format(ref)
    raise ValueError(kind)


def write_xlsx(path, sheets, date1904=False):
    """Writes ``sheets`` (a dict: name -> rows) as a workbook at ``path`` and returns the path."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", _CONTENT_TYPES.format(
            sheets="".join(_SHEET_TYPE.format(n=n) for n in range(1, len(sheets) + 1))))
        z.writestr("_rels/.rels", _ROOT_RELS)
        entries = "".join('<sheet name="{}" sheetId="{}" r:id="rId{}"/>'.format(escape(name), n, n)
                          for n, name in enumerate(sheets, 1))
        pr = '<workbookPr date1904="1"/>' if date1904 else ""
        z.writestr("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8"?>\n<workbook {}>{}'
                   '<sheets>{}</sheets></workbook>'.format(_NS, pr, entries))
        rels = "".join(
            '<Relationship Id="rId{n}" Type="http://schemas.openxmlformats.org/officeDocument/'
            '2006/relationships/worksheet" Target="worksheets/sheet{n}.xml"/>'.format(n=n)
            for n in range(1, len(sheets) + 1))
        rels += ('<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/'
                 '2006/relationships/styles" Target="styles.xml"/>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.'
                   'openxmlformats.org/package/2006/relationships">{}</Relationships>'.format(rels))
        z.writestr("xl/styles.xml", _STYLES)
        for n, rows in enumerate(sheets.values(), 1):
            xml_rows = []
            for r, row in enumerate(rows):
                cells = "".join(_cell("{}{}".format(_column(c), r + 1), v)
                                for c, v in enumerate(row or []))
                if cells:
                    xml_rows.append('<row r="{}">{}</row>'.format(r + 1, cells))
            z.writestr("xl/worksheets/sheet{}.xml".format(n),
                       '<?xml version="1.0" encoding="UTF-8"?>\n<worksheet {}><sheetData>{}'
                       '</sheetData></worksheet>'.format(_NS, "".join(xml_rows)))
    return path
