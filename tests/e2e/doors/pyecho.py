#!/usr/bin/env python3
# The Python door library's test door: greets the caller, echoes every key
# as "(k)" until x.
import tarndoor


def echo(caller):
    caller.send_string("Python door, %s.\n" % caller.user_name)
    while True:
        key = caller.get_char()
        if caller.gone or key == "x":
            return
        if key:
            caller.send_string("(%s)" % key)


tarndoor.Door().run(echo)
