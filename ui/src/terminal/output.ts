// Output on its way into the widget. The widget parses writes in slices between frames and
// throws away what is written while too much is still waiting (tens of megabytes), and the core
// cannot be asked to slow down. So only a bounded amount is handed to the widget at a time; the
// rest waits here, in order, and goes in as the widget reports its earlier writes parsed.

export interface Writable {
  write(data: string | Uint8Array, callback?: () => void): void;
}

/** Bytes (or text characters) handed to the widget and not yet parsed, at most. */
export const IN_FLIGHT_LIMIT = 1024 * 1024;

export class OutputPump {
  private inFlight = 0;
  private readonly waiting: (string | Uint8Array)[] = [];
  private closed = false;

  constructor(private readonly term: Writable, private readonly limit = IN_FLIGHT_LIMIT) {}

  /** Queues data behind everything written before it. */
  write(data: string | Uint8Array): void {
    if (this.closed || data.length === 0) return;
    if (this.waiting.length > 0 || this.inFlight >= this.limit) {
      this.waiting.push(data);
      return;
    }
    this.hand(data);
  }

  /** Nothing more goes to the widget (it is being disposed). */
  close(): void {
    this.closed = true;
    this.waiting.length = 0;
  }

  private hand(data: string | Uint8Array): void {
    this.inFlight += data.length;
    this.term.write(data, () => {
      this.inFlight -= data.length;
      this.drain();
    });
  }

  private drain(): void {
    while (!this.closed && this.waiting.length > 0 && this.inFlight < this.limit) {
      this.hand(this.waiting.shift() as string | Uint8Array);
    }
  }
}
