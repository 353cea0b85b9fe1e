"""A small client of quarvel-run --dap for the front ends' tests: requests over its
standard input, their responses and the events before them read back."""

import json
import subprocess


class adapter:
    def __init__(self, run, launch):
        self.process = subprocess.Popen([run, "--dap"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        self.seq = 1
        self.events = []
        self.request("initialize", {"adapterID": "quarvel"})
        self.request("launch", launch)

    def request(self, command, arguments):
        body = json.dumps({"seq": self.seq, "type": "request", "command": command,
                           "arguments": arguments}).encode()
        self.seq += 1
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()
        while True:
            message = self.read()
            if message["type"] == "event":
                self.events.append(message)
            elif message["command"] == command:
                assert message["success"], message
                return message.get("body", {})

    def wait_for(self, event):
        """The body of the next event of that name, reading on as far as it comes."""
        while True:
            for i, message in enumerate(self.events):
                if message["event"] == event:
                    del self.events[: i + 1]
                    return message.get("body", {})
            self.events.append(self.read())

    def read(self):
        length = 0
        while (line := self.process.stdout.readline().strip()) != b"":
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        assert length > 0, "the adapter closed its output"
        return json.loads(self.process.stdout.read(length))

    def close(self):
        self.request("disconnect", {})
        self.process.stdin.close()
        self.process.wait(timeout=30)
