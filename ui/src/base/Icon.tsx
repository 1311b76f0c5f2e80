import type { CSSProperties } from 'react';

/** One glyph of the rounded icon font; `fill` shows its filled variant. */
export function Icon({ name, fill = false, size, className, style }: {
  name: string;
  fill?: boolean;
  size?: number;
  className?: string;
  style?: CSSProperties;
}) {
  return (
    <span
      aria-hidden="true"
      className={`icon${fill ? ' icon-fill' : ''}${className ? ` ${className}` : ''}`}
      style={size ? { fontSize: size, ...style } : style}
    >
      {name}
    </span>
  );
}
