#!/usr/bin/env python3
"""Writes the sample mailbox: RFC 822 messages that exercise zarvo's paths.

The files are committed; this script documents how they were made and can remake them.
Run from this folder: python3 make_samples.py
"""
import base64
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mail")


def png(width, height, rgb):
    """A small solid-colour PNG."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def b64(data):
    text = base64.b64encode(data).decode()
    return "\n".join(text[i:i + 76] for i in range(0, len(text), 76))


def write(name, text, encoding="utf-8"):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(text.encode(encoding) if isinstance(text, str) else text)


def headers(subject, msgid, date="Tue, 01 Dec 2026 09:15:00 +0100", sender="Ada Lovelace <ada@example.org>",
            to="Charles Babbage <charles@example.org>", extra=""):
    return (f"From: {sender}\nTo: {to}\nSubject: {subject}\nDate: {date}\n"
            f"Message-ID: <{msgid}@example.org>\n{extra}MIME-Version: 1.0\n")


PDF = (b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj "
       b"3 0 obj<</Type/Page/MediaBox[0 0 200 100]/Parent 2 0 R>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    write("01-plain.eml", headers("Lunch on Thursday", "plain-1")
          + "Content-Type: text/plain; charset=us-ascii\n\nHi Charles,\n\nLunch on Thursday at noon?\n\nAda\n")
    write("02-html.eml", headers("Quarterly report", "html-1")
          + "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
          "<html><body><p>The <b>quarterly report</b> is ready =E2=80=94 see the <a href=3D\"https://exa=\n"
          "mple.org/q4\">summary</a>.</p></body></html>\n")
    write("03-alternative.eml", headers("Meeting notes", "alt-1")
          + "Content-Type: multipart/alternative; boundary=\"alt-boundary\"\n\n"
          "--alt-boundary\nContent-Type: text/plain; charset=utf-8\n\nNotes:\n- budget approved\n- next meeting in January\n"
          "\n--alt-boundary\nContent-Type: text/html; charset=utf-8\n\n<p>Notes:</p><ul><li>budget approved</li>"
          "<li>next meeting in January</li></ul>\n\n--alt-boundary--\n")
    image = png(16, 16, (200, 30, 30))
    write("04-inline-image.eml", headers("Our new logo", "inline-1")
          + "Content-Type: multipart/related; boundary=\"rel\"; type=\"multipart/alternative\"\n\n"
          "--rel\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
          "--alt\nContent-Type: text/plain; charset=utf-8\n\nHere is the new logo.\n\n"
          "--alt\nContent-Type: text/html; charset=utf-8\n\n<p>Here is the new logo:</p><img src=\"cid:logo@example.org\">\n\n"
          "--alt--\n\n--rel\nContent-Type: image/png; name=\"logo.png\"\nContent-Transfer-Encoding: base64\n"
          "Content-ID: <logo@example.org>\nContent-Disposition: inline; filename=\"logo.png\"\n\n"
          + b64(image) + "\n--rel--\n")
    write("05-attachments.eml", headers("Contract and figures", "att-1", extra="Cc: Mary Somerville <mary@example.org>\n")
          + "Content-Type: multipart/mixed; boundary=\"mix\"\n\n"
          "--mix\nContent-Type: text/plain; charset=utf-8\n\nPlease find the contract and the figures attached.\n\n"
          "--mix\nContent-Type: application/pdf; name=\"contract.pdf\"\nContent-Disposition: attachment; filename=\"contract.pdf\"\n"
          "Content-Transfer-Encoding: base64\n\n" + b64(PDF) + "\n"
          "--mix\nContent-Type: text/csv; name=\"figures.csv\"\nContent-Disposition: attachment; filename=\"figures.csv\"\n\n"
          "quarter,revenue\nQ1,100\nQ2,120\n\n"
          "--mix\nContent-Type: application/octet-stream; name=\"empty.bin\"\nContent-Disposition: attachment; filename=\"empty.bin\"\n"
          "Content-Transfer-Encoding: base64\n\n\n--mix--\n")
    inner = headers("Original: server maintenance", "inner-1", sender="Ops <ops@example.net>",
                    to="all@example.org") + "Content-Type: text/plain; charset=utf-8\n\nThe servers go down on Sunday at 02:00.\n"
    write("06-forwarded.eml", headers("Fwd: Original: server maintenance", "fwd-1")
          + "Content-Type: multipart/mixed; boundary=\"fwd\"\n\n--fwd\nContent-Type: text/plain; charset=utf-8\n\n"
          "FYI, see below.\n\n--fwd\nContent-Type: message/rfc822\nContent-Disposition: inline\n\n" + inner + "\n--fwd--\n")
    write("07-latin1.eml", headers("=?ISO-8859-1?Q?R=E9sum=E9_f=FCr_M=FCller?=", "latin1-1",
                                   sender="=?ISO-8859-1?Q?Fran=E7ois_Ch=E2telet?= <francois@example.fr>")
          + "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\nBonjour, voici mon r\u00e9sum\u00e9.\n",
          encoding="latin-1")
    write("08-cyrillic.eml", headers("=?KOI8-R?B?8NLJ18XUINfTxc0=?=", "koi8-1",
                                     sender="=?windows-1251?B?yOLg7SDP5fLw7uI=?= <ivan@example.ru>")
          + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n\u041f\u0440\u0438\u0432\u0435\u0442!\n")
    write("09-japanese.eml", headers("=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=", "jis-1",
                                     sender="=?UTF-8?B?5bGx55Sw5aSq6YOO?= <taro@example.jp>")
          + "Content-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n"
          + "\x1b$B$3$s$K$A$O\x1b(B\n")
    write("10-thread-reply.eml", headers("Re: Lunch on Thursday", "reply-1", sender="Charles Babbage <charles@example.org>",
                                         to="Ada Lovelace <ada@example.org>",
                                         extra="In-Reply-To: <plain-1@example.org>\nReferences: <plain-1@example.org>\n")
          + "Content-Type: text/plain; charset=utf-8\n\nNoon works.\n\n> Lunch on Thursday at noon?\n")
    write("11-bcc.eml", headers("Surprise party", "bcc-1", extra="Bcc: Grace Hopper <grace@example.org>, alan@example.org\n")
          + "Content-Type: text/plain; charset=utf-8\n\nDon't tell Charles!\n")
    write("12-group.eml", headers("Team update", "group-1", to="Team: ada@example.org, Charles <charles@example.org>;")
          + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nAll on track =\nfor Friday.\n")


if __name__ == "__main__":
    main()
