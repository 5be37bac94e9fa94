#!/usr/bin/env python3
"""Signs an update manifest for Tervalune.

Reads the manifest (a JSON object) and the Ed25519 private key of the release (PEM, kept outside
this repository), and writes the envelope {"manifest": ..., "sig": ...} that the program fetches.
The signature covers the manifest's canonical text: json.dumps with sorted keys, the separators
"," and ":" and non-ASCII characters as they are, in UTF-8.

    tools/sign-manifest.py manifest.json ~/keys/release.pem -o version.json
    tools/sign-manifest.py --public-key ~/keys/release.pem   # the key text the program builds in
"""
import argparse
import json
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

REPOSITORY = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))


def canonical_text(manifest):
    return json.dumps(manifest, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def load_private_key(path):
    real = os.path.realpath(path)
    if os.path.commonpath([real, REPOSITORY]) == REPOSITORY:
        sys.exit("sign-manifest: the private key must stay outside the repository: " + path)
    with open(real, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    if not isinstance(key, Ed25519PrivateKey):
        sys.exit("sign-manifest: not an Ed25519 private key: " + path)
    return key


def public_key_text(key):
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return raw.hex()


def main():
    parser = argparse.ArgumentParser(description="Signs a Tervalune update manifest.")
    parser.add_argument("manifest", nargs="?", help="the manifest JSON file ('-' for standard input)")
    parser.add_argument("key", help="the release's Ed25519 private key (PEM)")
    parser.add_argument("-o", "--output", help="where to write the envelope (standard output when absent)")
    parser.add_argument("--public-key", action="store_true",
                        help="print the key's public half as 64 hexadecimal digits and stop")
    args = parser.parse_args()

    key = load_private_key(args.key)
    if args.public_key:
        print(public_key_text(key))
        return
    if args.manifest is None:
        parser.error("the manifest is missing")
    if args.manifest == "-":
        manifest = json.load(sys.stdin)
    else:
        with open(args.manifest, encoding="utf-8") as f:
            manifest = json.load(f)
    if not isinstance(manifest, dict):
        sys.exit("sign-manifest: the manifest must be a JSON object")

    signature = key.sign(canonical_text(manifest).encode("utf-8"))
    envelope = json.dumps({"manifest": manifest, "sig": signature.hex()}, ensure_ascii=False, indent=2) + "\n"
    if args.output:
        with open(args.output, "w", encoding="utf-8", newline="\n") as f:
            f.write(envelope)
    else:
        sys.stdout.write(envelope)


if __name__ == "__main__":
    main()
