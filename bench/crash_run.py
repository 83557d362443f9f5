#!/usr/bin/env python3
# Crash run: clients keep booking while the server is killed (SIGKILL) and restarted; at the
# end every booking the server acknowledged must be there, whole and balanced.
#
#   make build     (builds build/release/corvanta; a build/check binary works too)
#   python3 bench/crash_run.py [build/release/corvanta] [--clients 8] [--kills 5] [--seconds 60]
#                              [--readers 0]
#
# The server runs on a fresh database in a temporary folder (--keep leaves it behind) on a free
# loopback port. Prints acknowledged, found, lost and partial, and the largest size the
# write-ahead log reached during the run beside its 128 MiB bound. With --kills 0, many clients and
# --readers (clients that keep reading the books beside the bookings, so some read is always under
# way), a measure of whether checkpoints keep up under sustained load:
#   python3 bench/crash_run.py build/rel/corvanta --clients 16 --readers 16 --kills 0 --seconds 300
# Exits 1 when lost or partial is not 0 (or a booking is stored twice, or the log outgrew its bound
# in a run with readers), 2 when the run itself could not be made (the server does not start, login
# or seeding fails).
# A manual run: it is not part of `make test`.

import argparse
import datetime
import decimal
import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PASSWORD = "crash-run-admin-password"
COMPANY = "default"
DEBIT_ACCOUNT = "40100"
CREDIT_ACCOUNT = "11001"
JOURNAL = "MEMO"
LOG_BOUND = 128 << 20


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """The server process on one database; start, kill and restart it."""

    def __init__(self, binary, folder, port):
        self.binary = os.path.abspath(binary)
        self.folder = folder
        self.port = port
        self.process = None
        self.env = dict(os.environ)
        # Settings of the caller's environment that could point elsewhere are replaced.
        for name in ("CORVANTA_BIND", "CORVANTA_SINGLE_USER"):
            self.env.pop(name, None)
        self.env.update(
            {
                "PORT": str(port),
                "DATABASE_URL": "sqlite:" + os.path.join(folder, "corvanta.db"),
                "ADMIN_PASSWORD": PASSWORD,
            }
        )

    def start(self, wait_seconds=60):
        # The working folder is the temporary one, so a config.env of the checkout is not read.
        self.process = subprocess.Popen(
            [self.binary], cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL
        )
        deadline = time.monotonic() + wait_seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"server exited with code {self.process.returncode} while starting")
            try:
                status, _ = request(self.port, "GET", "/api/v1/journals", timeout=2)
                if status in (200, 401, 403):
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError(f"server did not answer within {wait_seconds} s")

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.kill()


def request(port, method, target, body=None, session=None, timeout=10, connection=None):
    """One request; returns (status, decoded JSON or None). Raises OSError/HTTPException on
    connection trouble."""
    own = connection is None
    if own:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["content-type"] = "application/json"
    if session:
        headers["x-session-id"] = session
    try:
        connection.request(method, target, body=data, headers=headers)
        answer = connection.getresponse()
        raw = answer.read()
    finally:
        if own:
            connection.close()
    try:
        decoded = json.loads(raw) if raw else None
    except ValueError:
        decoded = None
    return answer.status, decoded


def login(port):
    status, answer = request(port, "POST", "/api/v1/auth/login", {"username": "admin", "password": PASSWORD})
    if status != 200 or not answer or "session_id" not in answer:
        raise RuntimeError(f"login failed: {status} {answer}")
    return answer["session_id"]


def seed(port, session):
    status, answer = request(
        port, "POST", f"/api/v1/demo/seed?company_id={COMPANY}", {"company_id": COMPANY}, session=session
    )
    if status != 200:
        raise RuntimeError(f"seeding the books failed: {status} {answer}")


def booking_body(description, amount, today):
    date = today.isoformat()
    line = {"effective_date": date, "description": description, "amount": amount}
    return {
        "company_id": COMPANY,
        "id": 0,
        "journal_id": JOURNAL,
        "description": description,
        "period_number": today.month,
        "fiscal_year": today.year,
        "date": date,
        "lines": [
            dict(line, line_nr=1, account_id=DEBIT_ACCOUNT, debit_credit="Debit"),
            dict(line, line_nr=2, account_id=CREDIT_ACCOUNT, debit_credit="Credit"),
        ],
    }


class Client(threading.Thread):
    """Books until told to stop; keeps (description, id) of every booking answered 200 created."""

    def __init__(self, port, session, run, number, stop, today):
        super().__init__(daemon=True)
        self.port, self.session, self.run_id, self.number = port, session, run, number
        self.stop, self.today = stop, today
        self.acknowledged = []  # (description, id, amount)
        self.attempts = 0
        self.connection_errors = 0
        self.refusals = {}  # status -> count

    def run(self):
        connection = None
        sequence = 0
        rng = random.Random(f"{self.run_id}-{self.number}")
        while not self.stop.is_set():
            sequence += 1
            description = f"crash-{self.run_id}-{self.number}-{sequence}"
            amount = f"{rng.randint(1, 99999) / 100:.2f}"
            self.attempts += 1
            try:
                if connection is None:
                    connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                status, answer = request(
                    self.port,
                    "POST",
                    "/api/v1/journals/book?force=true",
                    booking_body(description, amount, self.today),
                    session=self.session,
                    connection=connection,
                )
            except (OSError, http.client.HTTPException):
                # Not an acknowledgement: the booking may or may not have been stored.
                self.connection_errors += 1
                if connection is not None:
                    connection.close()
                connection = None
                time.sleep(0.02)
                continue
            if status == 200 and isinstance(answer, dict) and answer.get("status") == "created":
                self.acknowledged.append((description, answer["id"], amount))
            else:
                self.refusals[status] = self.refusals.get(status, 0) + 1
                time.sleep(0.01)
        if connection is not None:
            connection.close()


class Reader(threading.Thread):
    """Reads the books until told to stop: the list of bookings, the trial balance, the journals."""

    def __init__(self, port, session, stop, today):
        super().__init__(daemon=True)
        self.port, self.session, self.stop = port, session, stop
        self.targets = [
            f"/api/v1/transactions?company_id={COMPANY}&page=1&per_page=100",
            f"/api/v1/reports/trial-balance?company_id={COMPANY}&fiscal_year={today.year}",
            "/api/v1/journals",
        ]
        self.reads = 0
        self.failures = 0

    def run(self):
        connection = None
        turn = 0
        while not self.stop.is_set():
            target = self.targets[turn % len(self.targets)]
            turn += 1
            try:
                if connection is None:
                    connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                status, _ = request(self.port, "GET", target, session=self.session, connection=connection)
            except (OSError, http.client.HTTPException):
                self.failures += 1
                if connection is not None:
                    connection.close()
                connection = None
                time.sleep(0.02)
                continue
            if status == 200:
                self.reads += 1
            else:
                self.failures += 1
        if connection is not None:
            connection.close()


class LogWatch(threading.Thread):
    """Samples the size of the write-ahead log until told to stop; keeps the largest."""

    def __init__(self, path, stop):
        super().__init__(daemon=True)
        self.path, self.stop, self.largest = path, stop, 0

    def run(self):
        while not self.stop.is_set():
            try:
                self.largest = max(self.largest, os.path.getsize(self.path))
            except OSError:
                pass
            time.sleep(0.1)


def balanced_whole(transaction, description, amount):
    """True when the stored booking has both lines, each of the booked amount, and balances."""
    lines = transaction.get("lines") or []
    if len(lines) != 2 or transaction.get("description") != description:
        return False
    debit = sum(decimal.Decimal(l["amount"]) for l in lines if l.get("debit_credit") == "Debit")
    credit = sum(decimal.Decimal(l["amount"]) for l in lines if l.get("debit_credit") == "Credit")
    return debit == credit == decimal.Decimal(amount)


def stored_descriptions(port, session, run):
    """Every booking of this run the server holds, description -> list of ids."""
    found = {}
    page = 1
    while True:
        query = urllib.parse.urlencode(
            {"company_id": COMPANY, "search": f"crash-{run}-", "page": page, "per_page": 500}
        )
        status, answer = request(port, "GET", f"/api/v1/transactions?{query}", session=session, timeout=60)
        if status != 200:
            raise RuntimeError(f"listing the bookings failed: {status} {answer}")
        items = answer.get("items") or []
        for item in items:
            found.setdefault(item["description"], []).append(item["id"])
        if not items or sum(len(v) for v in found.values()) >= answer.get("total", 0):
            return found
        page += 1


def verify(port, session, run, acknowledged):
    stored = stored_descriptions(port, session, run)
    counts = {"found": 0, "lost": 0, "partial": 0}
    problems = []
    for description, number, amount in acknowledged:
        status, transaction = request(
            port, "GET", f"/api/v1/transactions/get?company_id={COMPANY}&id={number}", session=session, timeout=30
        )
        if status == 200 and transaction and transaction.get("description") == description:
            if balanced_whole(transaction, description, amount):
                counts["found"] += 1
            else:
                counts["partial"] += 1
                problems.append(f"partial: {description} id {number}: {json.dumps(transaction)[:300]}")
        elif status in (200, 404):
            counts["lost"] += 1
            elsewhere = stored.get(description)
            problems.append(
                f"lost: {description} acknowledged as id {number}"
                + (f", stored under id(s) {elsewhere}" if elsewhere else "")
                + (f", id now holds {transaction.get('description')!r}" if status == 200 and transaction else "")
            )
        else:
            raise RuntimeError(f"reading id {number} failed: {status} {transaction}")
    acknowledged_descriptions = {a[0] for a in acknowledged}
    extra = sum(len(ids) for d, ids in stored.items() if d not in acknowledged_descriptions)
    doubled = [d for d, ids in stored.items() if len(ids) > 1]
    for d in doubled:
        problems.append(f"stored twice: {d} ids {stored[d]}")
    return counts, extra, len(doubled), problems


def main():
    parser = argparse.ArgumentParser(
        description="Books from several clients while the server is killed and restarted."
    )
    parser.add_argument("binary", nargs="?", default="build/release/corvanta")
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--kills", type=int, default=5)
    parser.add_argument("--readers", type=int, default=0, help="clients that only read, beside the booking ones")
    parser.add_argument("--seconds", type=float, default=60.0, help="how long the clients book")
    parser.add_argument("--seed", type=int, default=None, help="random seed of the kill moments")
    parser.add_argument("--keep", action="store_true", help="leave the database folder behind")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        print(f"no server binary at {args.binary}", file=sys.stderr)
        return 2

    run = args.seed if args.seed is not None else random.randrange(1, 10**9)
    rng = random.Random(run)
    folder = tempfile.mkdtemp(prefix="corvanta-crash-")
    server = Server(args.binary, folder, free_port())
    clients = []
    try:
        try:
            server.start()
            session = login(server.port)
            seed(server.port, session)
        except RuntimeError as failure:
            print(f"crash run could not start: {failure}", file=sys.stderr)
            return 2

        today = datetime.date.today()
        stop = threading.Event()
        clients = [Client(server.port, session, run, n, stop, today) for n in range(1, args.clients + 1)]
        readers = [Reader(server.port, session, stop, today) for _ in range(args.readers)]
        watch = LogWatch(os.path.join(folder, "corvanta.db-wal"), stop)
        watch.start()
        started = time.monotonic()
        for client in clients + readers:
            client.start()
        kill_moments = sorted(rng.uniform(0.1, 0.9) * args.seconds for _ in range(args.kills))
        restart_seconds = []
        for moment in kill_moments:
            time.sleep(max(0.0, started + moment - time.monotonic()))
            server.kill()
            down = time.monotonic()
            try:
                server.start()
            except RuntimeError as failure:
                stop.set()
                print(f"restart after a kill failed: {failure}", file=sys.stderr)
                return 2
            restart_seconds.append(time.monotonic() - down)
        time.sleep(max(0.0, started + args.seconds - time.monotonic()))
        stop.set()
        for client in clients + readers:
            client.join()
        watch.join()

        acknowledged = [a for client in clients for a in client.acknowledged]
        counts, extra, doubled, problems = verify(server.port, session, run, acknowledged)
        refusals = {}
        for client in clients:
            for status, count in client.refusals.items():
                refusals[status] = refusals.get(status, 0) + count
        print(f"run {run}: {args.clients} clients, {args.readers} readers, {args.kills} kills over {args.seconds:g} s")
        print(f"attempts         {sum(c.attempts for c in clients)}")
        print(f"connection errors {sum(c.connection_errors for c in clients)}")
        print(f"refused          {sum(refusals.values())} {refusals if refusals else ''}".rstrip())
        if restart_seconds:
            mean = sum(restart_seconds) / len(restart_seconds)
            print(f"restart seconds  max {max(restart_seconds):.2f}, mean {mean:.2f}")
        if readers:
            print(f"reads            {sum(r.reads for r in readers)}, failed {sum(r.failures for r in readers)}")
        print(f"largest log      {watch.largest / (1 << 20):.1f} MiB (bound {LOG_BOUND >> 20} MiB)")
        print(f"unacknowledged but stored {extra}")
        print(f"stored twice     {doubled}")
        print(f"acknowledged     {len(acknowledged)}")
        print(f"found            {counts['found']}")
        print(f"lost             {counts['lost']}")
        print(f"partial          {counts['partial']}")
        for problem in problems[:20]:
            print(problem)
        outgrown = bool(readers) and watch.largest >= LOG_BOUND
        if outgrown:
            print("the log outgrew its bound")
        return 1 if counts["lost"] or counts["partial"] or doubled or outgrown else 0
    finally:
        server.stop()
        if args.keep:
            print(f"database folder kept: {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
