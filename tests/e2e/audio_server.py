"""A private PulseAudio server with one null sink, for tests that listen to what a program plays.

    with AudioServer() as server:
        recorder = server.record()
        subprocess.run([...], env=server.client_env())
        samples = recorder.stop()          # array('h') of mono s16le samples at 22050 Hz

Everything it starts runs under a private HOME and XDG_RUNTIME_DIR (mode 700) and is stopped by
process id on stop(), also when a test fails. AudioServer(running=False) gives the same private
environment with no server in it.
"""

import array
import os
import shutil
import signal
import subprocess
import tempfile
import time

RATE = 22050


def _stop(process, sig, timeout=5):
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Recorder:
    """Records the sink's monitor into a file; samples() reads what has arrived so far."""

    def __init__(self, server, sink=None, channels=1):
        self._path = os.path.join(server.root, f"recording-{len(server._recorders)}.raw")
        self._file = open(self._path, "wb")
        self.channels = channels
        self._process = subprocess.Popen(
            ["parec", "-d", f"{sink or server.sink}.monitor", "--latency-msec=50", f"--rate={RATE}",
             f"--channels={channels}", "--format=s16le", "--raw"],
            stdout=self._file, stderr=subprocess.DEVNULL, env=server.client_env())
        self._stopped = None

    def samples(self):
        with open(self._path, "rb") as f:
            data = f.read()
        out = array.array("h")
        out.frombytes(data[: len(data) - len(data) % 2])
        return out

    def wait_for(self, predicate, timeout, what):
        """Reads the recording until predicate(samples) holds; fails after timeout seconds."""
        end = time.monotonic() + timeout
        while True:
            samples = self.samples()
            if predicate(samples):
                return samples
            if time.monotonic() > end:
                raise AssertionError(f"the recording never showed {what} ({len(samples)} samples)")
            time.sleep(0.1)

    def stop(self):
        if self._stopped is None:
            _stop(self._process, signal.SIGINT)
            self._file.close()
            self._stopped = self.samples()
        return self._stopped


class AudioServer:
    def __init__(self, sink="murra_test", running=True):
        self.sink = sink
        self.running = running
        self.root = None
        self.env = {}
        self._server = None
        self._recorders = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.root = tempfile.mkdtemp(prefix="murra-audio-")
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "run")
        os.makedirs(os.path.join(home, ".config", "pulse"))
        os.mkdir(runtime, 0o700)
        # Never let a client start a server of its own.
        client_conf = os.path.join(home, ".config", "pulse", "client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\n")
        self.env = {
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "PULSE_CLIENTCONFIG": client_conf,
            "PULSE_SERVER": "unix:" + os.path.join(runtime, "pulse", "native"),
        }
        if not self.running:
            return
        log = open(os.path.join(self.root, "pulseaudio.log"), "wb")
        try:
            self._server = subprocess.Popen(
                ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                 "--load=module-native-protocol-unix", f"--load=module-null-sink sink_name={self.sink}",
                 "--load=module-always-sink"],
                stdout=log, stderr=subprocess.STDOUT, env=self.client_env())
        finally:
            log.close()
        end = time.monotonic() + 10
        while subprocess.run(["pactl", "info"], env=self.client_env(), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if self._server.poll() is not None or time.monotonic() > end:
                self.stop()
                raise RuntimeError("pulseaudio did not start: " + self.log())
            time.sleep(0.05)

    def client_env(self):
        """The environment for a client of this server: the caller's, with the private paths."""
        env = dict(os.environ)
        env.pop("PULSE_SINK", None)
        env.update(self.env)
        return env

    def record(self, sink=None, channels=1):
        """Records a sink's monitor (the default's unless named); with 2 channels the samples
        interleave left and right."""
        recorder = Recorder(self, sink, channels)
        self._recorders.append(recorder)
        return recorder

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.client_env(), capture_output=True,
                              text=True, check=True).stdout.strip()

    def load_module(self, name, *args):
        """Loads a module into the running server; gives its index for unload_module."""
        return int(self.pactl("load-module", name, *args))

    def unload_module(self, index):
        self.pactl("unload-module", str(index))

    def sink_inputs(self):
        """The indices of the streams that play on the server now."""
        out = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.client_env(),
                             capture_output=True, text=True, check=True).stdout
        return [int(line.split()[0]) for line in out.splitlines() if line.strip()]

    def log(self):
        try:
            with open(os.path.join(self.root, "pulseaudio.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop_server(self):
        """Ends the server alone, as a sound server that goes away under its clients would."""
        if self._server is not None:
            _stop(self._server, signal.SIGTERM)
            self._server = None

    def stop(self):
        for recorder in self._recorders:
            recorder.stop()
        self._recorders = []
        self.stop_server()
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None
