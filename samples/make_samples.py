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

    more_messages()


def more_messages():
    """The rest of the mailbox: names, charsets, threads and attachment types."""
    plain = "Content-Type: text/plain; charset=utf-8\n\n"
    write("13-no-subject.eml", headers("", "nosubj-1").replace("Subject: \n", "")
          + plain + "A message without a subject line.\n")
    write("14-status-a.eml", headers("Status report", "status-1") + plain + "Week 48: all green.\n")
    write("15-status-b.eml", headers("Status report", "status-2", date="Tue, 08 Dec 2026 09:15:00 +0100")
          + plain + "Week 49: one amber item.\n")
    write("16-unsafe-name.eml", headers('Q3: plan/budget <draft> *final* | v2? "ok"', "unsafe-1")
          + plain + "Subject full of characters that file names cannot hold.\n")
    write("17-office.eml", headers("Office documents", "office-1")
          + "Content-Type: multipart/mixed; boundary=\"o\"\n\n--o\n" + plain + "Three documents attached.\n"
          + "".join(f"\n--o\nContent-Type: {ctype}; name=\"{name}\"\nContent-Disposition: attachment; filename=\"{name}\"\n"
                    f"Content-Transfer-Encoding: base64\n\n{b64(data)}\n"
                    for name, ctype, data in [
                        ("notes.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", b"PK\x03\x04docx" * 20),
                        ("sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", b"PK\x03\x04xlsx" * 20),
                        ("archive.zip", "application/zip", b"PK\x05\x06" + b"\x00" * 18)])
          + "--o--\n")
    write("18-emoji.eml", headers("=?UTF-8?B?8J+OiSBMYXVuY2ggZGF5IPCfmoA=?=", "emoji-1") + plain
          + "We launch today \U0001F680\n")
    write("19-big5.eml", headers("=?Big5?B?pKSk5aVEpq4=?=", "big5-1", sender="=?Big5?B?s6+kcKn6?= <chen@example.tw>")
          + "Content-Type: text/plain; charset=big5\nContent-Transfer-Encoding: 8bit\n\n" + "會議紀錄\n", encoding="big5")
    write("20-gb2312.eml", headers("=?GB2312?B?u+HS6bzHwrw=?=", "gb-1")
          + "Content-Type: text/plain; charset=gb2312\nContent-Transfer-Encoding: 8bit\n\n" + "会议记录如下。\n", encoding="gb2312")
    write("21-polish.eml", headers("=?ISO-8859-2?Q?Za=BF=F3=B3=E6_g=EAsi=B1_ja=BC=F1?=", "pl-1") + plain
          + "Zażółć gęślą jaźń.\n")
    write("22-cp1252-body.eml", headers("Invoice \u2013 December", "cp1252-1").replace("\u2013", "-")
          + "Content-Type: text/plain; charset=windows-1252\nContent-Transfer-Encoding: 8bit\n\n"
          + "Total: 1\u00a0250 \u20ac \u2013 payable by 31 December.\n", encoding="cp1252")
    write("23-thread-second-reply.eml", headers("Re: Re: Lunch on Thursday", "reply-2",
                                                extra="In-Reply-To: <reply-1@example.org>\n"
                                                      "References: <plain-1@example.org> <reply-1@example.org>\n")
          + plain + "See you there.\n")
    red, blue = png(8, 8, (220, 0, 0)), png(8, 8, (0, 0, 220))
    write("24-two-inline-images.eml", headers("Two colours", "inline-2")
          + "Content-Type: multipart/related; boundary=\"r2\"\n\n--r2\nContent-Type: text/html; charset=utf-8\n\n"
          + "<p>Red <img src=\"cid:red@x\"> and blue <img src=\"cid:blue@x\"></p>\n"
          + f"\n--r2\nContent-Type: image/png\nContent-ID: <red@x>\nContent-Transfer-Encoding: base64\n\n{b64(red)}\n"
          + f"--r2\nContent-Type: image/png\nContent-ID: <blue@x>\nContent-Transfer-Encoding: base64\n\n{b64(blue)}\n--r2--\n")
    ics = "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nSUMMARY:Planning\nDTSTART:20261215T100000Z\nEND:VEVENT\nEND:VCALENDAR\n"
    write("25-invitation.eml", headers("Invitation: Planning", "ics-1")
          + "Content-Type: multipart/mixed; boundary=\"c\"\n\n--c\n" + plain + "Please join.\n\n--c\n"
          + "Content-Type: text/calendar; method=REQUEST; name=\"invite.ics\"\nContent-Disposition: attachment; filename=\"invite.ics\"\n\n"
          + ics + "--c--\n")
    inner = headers("Fwd: Original: server maintenance", "fwd-inner", sender="Bob <bob@example.org>") + \
        "Content-Type: multipart/mixed; boundary=\"i\"\n\n--i\n" + plain + "Forwarding.\n\n--i\nContent-Type: message/rfc822\n\n" + \
        headers("Original: server maintenance", "inner-2", sender="Ops <ops@example.net>") + plain + "Down on Sunday.\n\n--i--\n"
    write("26-forward-of-forward.eml", headers("Fwd: Fwd: Original: server maintenance", "fwd-2")
          + "Content-Type: multipart/mixed; boundary=\"f2\"\n\n--f2\n" + plain + "Once more.\n\n--f2\nContent-Type: message/rfc822\n\n"
          + inner + "\n--f2--\n")
    write("27-many-recipients.eml", headers("All hands", "many-1",
                                            to=", ".join(f"Person {i} <p{i}@example.org>" for i in range(1, 9)),
                                            extra="Cc: " + ", ".join(f"c{i}@example.org" for i in range(1, 5)) + "\n")
          + plain + "Meeting at 4.\n")
    write("28-urgent.eml", headers("URGENT: server down", "urgent-1", extra="Importance: high\nX-Priority: 1\n")
          + plain + "Please call.\n")
    write("29-mixed-alternative.eml", headers("Agenda with slides", "mixalt-1")
          + "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
          + "--a\n" + plain + "Agenda attached.\n\n--a\nContent-Type: text/html; charset=utf-8\n\n<p><b>Agenda</b> attached.</p>\n\n--a--\n\n"
          + f"--m\nContent-Type: application/pdf; name=\"slides.pdf\"\nContent-Disposition: attachment; filename=\"slides.pdf\"\n"
          + f"Content-Transfer-Encoding: base64\n\n{b64(PDF)}\n--m--\n")
    write("30-rfc2231-name.eml", headers("=?UTF-8?Q?=C3=9Cbersicht_2026?=", "rfc2231-1")
          + "Content-Type: multipart/mixed; boundary=\"u\"\n\n--u\n" + plain + "Die Übersicht.\n\n--u\n"
          + "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=utf-8''%C3%9Cbersicht%202026.pdf\n"
          + f"Content-Transfer-Encoding: base64\n\n{b64(PDF)}\n--u--\n")
    write("31-long-subject.eml", headers("A very long subject " + "that keeps going " * 20, "long-1") + plain + "Long.\n")
    write("32-empty-body.eml", headers("Nothing to say", "empty-1") + plain)
    write("33-base64-body.eml", headers("Encoded body", "b64-1")
          + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
          + b64("Grüße aus Köln.\n".encode()) + "\n")
    write("34-only-points.eml", headers("....", "points-1") + plain + "A subject of four points.\n")


if __name__ == "__main__":
    main()
