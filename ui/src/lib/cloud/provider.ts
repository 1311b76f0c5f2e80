// What the page knows of a cloud provider: a profile fed by an account there imports its
// servers as hosts, and every text naming the provider is written out whole here, since the
// Russian around a name changes with the name.

export interface CloudProvider {
  /** The profile kind the core gives such a profile, and the origin of the hosts it imports. */
  kind: string;
  /** The card's name in "Новый профиль", also the new profile's title until one is typed. */
  title: string;
  /** The card's second line. */
  note: string;
  /** The profile's icon: a diagonal gradient with a white glyph of the rounded icon font, or
   *  "sparkle" for the four-pointed mark drawn by the profile icon itself. */
  look: { from: string; to: string; glyph: string };
  /** The label of the account's token field. */
  tokenLabel: string;
  /** Ends what a token's probe found: what the account does not give. */
  probeNote: string;
  /** The hosts section's refresh button of the current profile. */
  refresh: string;
  /** The refresh button of the profile's row in the profiles menu. */
  refreshList: string;
  /** The tag of a host the account no longer has, with its explanation. */
  gone: { label: string; title: string };
  /** The host form's note on an imported host. */
  hostNote: string;
  /** The hint on the fields the next refresh brings back (name, address, port). */
  fieldHint: string;
  /** The hint on the group, which is the account's project. */
  groupHint: string;
}
