"""Bytes written by hand in the tests: hexadecimal with blanks, and a "#" comment to the
end of each line naming the field."""


def h(text):
    return bytes.fromhex("".join(line.split("#", 1)[0] for line in text.splitlines()).replace(" ", ""))
