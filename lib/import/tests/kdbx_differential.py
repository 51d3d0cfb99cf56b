"""Makes random KeePass databases with pykeepass and, beside each, what the import should read
from it, built from pykeepass's own reading by a small model of the import's rules.
usage: kdbx_differential.py OUT COUNT    writes OUT/N.kdbx and OUT/N.json for N < COUNT."""
import base64
import json
import os
import random
import sys

from lxml import etree
from pykeepass import create_database, PyKeePass

PASSWORD = "differential"
WORDS = ["mail", "bank", "Ünïcödé", "日本語", "a & b", "<tag>", "  padded  ", "x", "🙂 smile",
         "KP2A", "otp", "line one\nline two", "semi;colon", "comma,here"]
STANDARD = {"Title", "UserName", "Password", "URL", "Notes"}


def text(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 3)))


def small_kdf(kp):
    params = kp.kdbx.header.value.dynamic_header.kdf_parameters.data.dict
    params["M"].value = 1 << 20
    params["I"].value = 1
    params["P"].value = 1
    del kp.kdbx.header["data"]
    return kp


def add_entry(kp, rng, group):
    tags = [rng.choice(["work", " spaced ", "home", "", "a,b"]) for _ in range(rng.randint(0, 3))]
    entry = kp.add_entry(group, text(rng), text(rng), text(rng), url=rng.choice(["", text(rng)]),
                         notes=rng.choice(["", text(rng)]), force_creation=True)
    if tags:
        element = entry._element.find("Tags")
        if element is None:
            element = etree.SubElement(entry._element, "Tags")
        element.text = rng.choice([";", ","]).join(tags)
    names = set()
    for _ in range(rng.randint(0, 5)):
        name = rng.choice(["KP2A_URL", "KP2A_URL_2", "KP2A_URL_10", "otp", "OTP", "Pin", "Ärger",
                           "zz", "PIN", "KP2A_UR", "Recovery"])
        if name in names:
            continue
        names.add(name)
        value = rng.choice(["", text(rng), "JBSWY3DPEHPK3PXP", "otpauth://totp/x?secret=JBSWY3DP",
                            "not a key!", "   "])
        entry._set_string_field(name, value)
        if rng.random() < 0.5:
            entry._element.xpath('String/Key[text()="%s"]/../Value' % name)[0].set(
                "Protected", "True")
    for _ in range(rng.randint(0, 2)):
        entry.add_attachment(kp.add_binary(os.urandom(rng.randint(1, 40))), "file")
    if rng.random() < 0.5:
        entry.save_history()
        entry.password = text(rng)
    return entry


def add_groups(kp, rng, group, depth):
    for _ in range(rng.randint(0, 3)):
        add_entry(kp, rng, group)
    if depth < 4:
        for _ in range(rng.randint(1 if depth < 3 else 0, 2)):
            sub = kp.add_group(group, rng.choice(["Banking", "Cards", "Recycle Bin", text(rng)]))
            add_groups(kp, rng, sub, depth + 1)


def make(template, path, seed):
    rng = random.Random(seed)
    kp = PyKeePass(template, password=PASSWORD)
    add_groups(kp, rng, kp.root_group, 1)
    if rng.random() < 0.6:
        entries = [e for e in kp.entries if not e.is_a_history_entry]
        for entry in rng.sample(entries, min(len(entries), rng.randint(1, 3))):
            kp.trash_entry(entry)
        groups = [g for g in kp.groups if not g.is_root_group and g != kp.recyclebin_group]
        if groups:
            kp.trash_group(rng.choice(groups))
    kp.save(path)


# ---- The model, on pykeepass's reading ----------------------------------------------------------

def totp(value, fields, counts):
    value = value.strip(" \t\n")
    if value == "":
        return ""
    if value.startswith("otpauth://"):
        counts["totp_keys"] += 1
        return value
    if value == "JBSWY3DPEHPK3PXP":
        counts["totp_keys"] += 1
        return "otpauth://totp/?secret=" + value
    fields.append((None, value))
    return ""


def login(entry, path, counts):
    values = {}
    for string in entry.findall("String"):
        values[string.find("Key").text or ""] = string.find("Value").text or ""
    counts["attachments"] += len(entry.findall("Binary"))
    websites = [values["URL"]] if values.get("URL") else []
    fields = []
    key = ""
    for name in sorted((n for n in values if n not in STANDARD and values[n]),
                       key=lambda n: n.encode()):
        if name.startswith("KP2A_URL"):
            websites.append(values[name])
        elif name == "otp":
            key = totp(values[name], fields, counts)
            if fields and fields[-1][0] is None:
                fields[-1] = ("TOTP", values[name])
        else:
            fields.append((name, values[name]))
    counts["fields_to_notes"] += len(fields)
    raw_tags = entry.findtext("Tags") or ""
    tags = [t.strip(" ") for t in raw_tags.replace(",", ";").split(";") if t.strip(" ")]
    if path:
        tags.append("/".join(path))
    notes = values.get("Notes", "")
    if fields:
        notes = (notes + "\n\n" if notes else "") + "Imported fields:" + "".join(
            "\n%s: %s" % f for f in fields)
    return {"title": values.get("Title", ""), "username": values.get("UserName", ""),
            "password": values.get("Password", ""), "notes": notes, "websites": websites,
            "tags": tags, "totp": key}


def walk(group, path, bin_id, counts, logins):
    for entry in group.findall("Entry"):
        logins.append(login(entry, path, counts))
    for sub in group.findall("Group"):
        if bin_id is not None and base64.b64decode(sub.findtext("UUID")) == bin_id:
            counts["in_recycle_bin"] += len(sub.findall(".//Entry")) - len(
                sub.findall(".//History/Entry"))
            continue
        walk(sub, path + [sub.findtext("Name") or ""], bin_id, counts, logins)


def model(path):
    kp = PyKeePass(path, password=PASSWORD)
    bin_text = kp.tree.getroot().findtext("Meta/RecycleBinUUID") or ""
    bin_id = base64.b64decode(bin_text) if bin_text else None
    if bin_id is not None and not any(bin_id):
        bin_id = None
    counts = {"fields_to_notes": 0, "totp_keys": 0, "in_recycle_bin": 0, "attachments": 0}
    logins = []
    walk(kp.root_group._element, [], bin_id, counts, logins)
    return {"logins": logins, **counts}


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    # pykeepass's blank database derives its key slowly; every database starts from a fast copy.
    template = os.path.join(out, "template.kdbx")
    small_kdf(create_database(template, password=PASSWORD)).save()
    for n in range(count):
        path = os.path.join(out, "%d.kdbx" % n)
        make(template, path, 1900 + n)
        with open(os.path.join(out, "%d.json" % n), "w", encoding="utf-8") as f:
            json.dump(model(path), f, ensure_ascii=False)


main()
