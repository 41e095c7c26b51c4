// Prints what @kenjiuno/msgreader reads from each .msg file named on the command line, as
// one JSON object per line: subject, sender, recipients, attachments, bodies.
'use strict';
const fs = require('fs');
const MsgReader = require('@kenjiuno/msgreader').default;

for (const file of process.argv.slice(2)) {
  let out;
  try {
    const reader = new MsgReader(fs.readFileSync(file));
    const info = reader.getFileData();
    if (info.error) throw new Error(info.error);
    out = {
      file,
      subject: info.subject ?? null,
      senderName: info.senderName ?? null,
      senderEmail: info.senderSmtpAddress || info.senderEmail || null,
      recipients: (info.recipients || []).map((r) => ({
        name: r.name ?? null,
        email: r.smtpAddress || r.email || null,
        type: r.recipType ?? null,
      })),
      attachments: (info.attachments || []).map((a) => {
        let size = null;
        try {
          const content = reader.getAttachment(a);
          size = content && content.content ? content.content.length : null;
        } catch (e) {
          size = null;
        }
        return {
          fileName: a.fileName || a.name || null,
          size,
          contentId: a.pidContentId || null,
          embedded: Boolean(a.innerMsgContent),
        };
      }),
      body: info.body ?? null,
      html: info.bodyHtml ?? (info.html ? Buffer.from(info.html).toString('utf8') : null),
    };
  } catch (e) {
    out = {file, error: String(e && e.message ? e.message : e)};
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}
