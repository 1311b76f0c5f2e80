import { commandParts } from '../lib/placeholders';

/** A command with its placeholders highlighted. Text only: nothing in it is markup. */
export function CommandText({ command, className }: { command: string; className?: string }) {
  return (
    <pre className={`command-text${className ? ` ${className}` : ''}`}>
      {commandParts(command).map((p, i) =>
        p.placeholder ? (
          <mark key={i} className="ph" title={p.name}>{p.text}</mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </pre>
  );
}
