// The KDBX 3.1 and the AES-KDF/ChaCha20 KDBX 4 fixtures, made with kdbxweb (npm), which can make
// both where keepassxc-cli and pykeepass cannot. Run by make.sh with NODE_PATH set.
'use strict';
const fs = require('fs');
const path = require('path');
const kdbxweb = require('kdbxweb');
const { Kdbx, Credentials, ProtectedValue, Consts, Int64, VarDictionary } = kdbxweb;
const out = process.argv[2];

const pv = (s) => ProtectedValue.fromString(s);

function create(version, rounds) {
  const db = Kdbx.create(new Credentials(pv('correct horse')), 'Root');
  db.setVersion(version);
  db.setKdf(Consts.KdfId.Aes);
  if (version === 3) {
    db.header.keyEncryptionRounds = rounds;
  } else {
    db.header.kdfParameters.set('R', VarDictionary.ValueType.UInt64, Int64.from(rounds));
  }
  return db;
}

async function rich(version, cipher, inner, file) {
  const db = create(version, 1000);
  db.header.dataCipherUuid = new kdbxweb.KdbxUuid(cipher);
  if (inner !== undefined) db.header.crsAlgorithm = inner;
  const root = db.getDefaultGroup();
  // kdbxweb makes the recycle bin on the first removal; the default group holds nothing else.
  const mail = db.createEntry(root);
  mail.fields.set('Title', 'Mail');
  mail.fields.set('UserName', 'me@example.com');
  mail.fields.set('Password', pv('old-mail-pass'));
  mail.fields.set('URL', 'https://mail.example.com');
  mail.fields.set('Notes', 'Inbox notes');
  mail.tags = ['work', 'mail'];
  mail.pushHistory();
  mail.fields.set('Password', pv('mail-pass'));
  mail.fields.set('Recovery', pv('code 1234'));

  const banking = db.createGroup(root, 'Banking');
  const cards = db.createGroup(banking, 'Cards');
  const bank = db.createEntry(banking);
  bank.fields.set('Title', 'Bank');
  bank.fields.set('UserName', 'acct');
  bank.fields.set('Password', pv('bank-pw'));
  bank.fields.set('URL', '');
  bank.fields.set('KP2A_URL_2', 'https://two.example');
  bank.fields.set('KP2A_URL_10', 'https://ten.example');
  bank.fields.set('otp', 'otpauth://totp/Bank?secret=JBSWY3DPEHPK3PXP');
  bank.binaries.set('a.txt', await db.createBinary(pv('hello')));

  const visa = db.createEntry(cards);
  visa.fields.set('Title', 'Visa');
  visa.fields.set('UserName', 'card');
  visa.fields.set('Password', pv('1234'));
  visa.fields.set('otp', pv('JBSWY3DPEHPK3PXP'));
  visa.fields.set('OTP', 'not a key');
  visa.fields.set('Empty', '');
  visa.tags = ['pay'];
  visa.binaries.set('b.txt', await db.createBinary(pv('one')));
  visa.binaries.set('c.txt', await db.createBinary(pv('two')));

  const old = db.createEntry(root);
  old.fields.set('Title', 'Old');
  old.fields.set('Password', pv('gone'));
  old.binaries.set('d.txt', await db.createBinary(pv('three')));
  const stale = db.createGroup(root, 'Stale');
  const inner1 = db.createEntry(stale);
  inner1.fields.set('Title', 'Stale one');
  const deeper = db.createGroup(stale, 'Deeper');
  const inner2 = db.createEntry(deeper);
  inner2.fields.set('Title', 'Stale two');
  db.remove(old);
  db.remove(stale);
  fs.writeFileSync(path.join(out, file), Buffer.from(await db.save()));
}

(async () => {
  await rich(3, Consts.CipherId.Aes, undefined, 'kdbx31-aeskdf-aes-salsa20.kdbx');
  await rich(4, Consts.CipherId.ChaCha20, undefined, 'kdbx4-aeskdf-chacha20.kdbx');
  // For bench/import_kdbx_bench.cpp: KDBX 3.1 with 10^6 AES-KDF rounds.
  const bench = create(3, 1000000);
  bench.createEntry(bench.getDefaultGroup()).fields.set('Title', 'Keyed');
  fs.writeFileSync(path.join(out, 'bench-kdbx31-aeskdf-1e6.kdbx'), Buffer.from(await bench.save()));
  fs.writeFileSync(path.join(out, 'xml10.key'), Buffer.from(await Credentials.createRandomKeyFile(1)));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
