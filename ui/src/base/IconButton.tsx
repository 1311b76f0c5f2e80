import type { ButtonHTMLAttributes } from 'react';
import { Icon } from './Icon';

/** A button that shows only an icon. Its `label` (Russian, required) is the accessible name and
 *  the tooltip, unless `title` gives a longer tooltip (the reason it is disabled). */
export function IconButton({ icon, label, title, className = 'icon-btn', fill, ...rest }: {
  icon: string;
  label: string;
  fill?: boolean;
} & Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'aria-label' | 'children'>) {
  return (
    <button type="button" className={className} aria-label={label} title={title ?? label} {...rest}>
      <Icon name={icon} fill={fill} />
    </button>
  );
}
